// One Web Worker per core, each running one task at a time from a shared
// queue. Cancelling drops the queued tasks and ends the workers still busy
// with them: a worker inside the core cannot be interrupted, only replaced.
// A task may carry a tag, so that only the work of one result is dropped.
export class Cancelled extends Error {
  constructor() {
    super('cancelled');
  }
}

export class Pool {
  constructor(workerUrl, module, size) {
    this.workerUrl = workerUrl;
    this.module = module;
    this.queue = [];
    this.slots = [];
    this.nextId = 1;
    for (let i = 0; i < size; i++) this.slots.push(this.spawn());
  }

  get size() {
    return this.slots.length;
  }

  spawn(slot = { job: null }) {
    slot.worker = new Worker(this.workerUrl, { type: 'module' });
    slot.worker.onmessage = ({ data }) => this.receive(slot, data);
    slot.worker.onerror = (event) => {
      event.preventDefault();
      this.fail(slot, `worker failed: ${event.message || 'unknown error'}`, true);
    };
    slot.worker.postMessage({ kind: 'start', module: this.module });
    return slot;
  }

  // Resolves with the task's result; onProgress(n) for each run of rows.
  // `make` returns { task, transfer } and is called only when a worker
  // takes the task, so that queued work holds no copy of its pixels.
  run(make, onProgress = () => {}, tag = null) {
    return new Promise((resolve, reject) => {
      this.queue.push({ make, id: this.nextId++, onProgress, resolve, reject, tag });
      this.dispatch();
    });
  }

  dispatch() {
    for (const slot of this.slots) {
      if (slot.job || !this.queue.length) continue;
      const job = this.queue.shift();
      const { task, transfer = [] } = job.make();
      job.task = { ...task, id: job.id };
      slot.job = job;
      slot.worker.postMessage(job.task, transfer);
    }
  }

  receive(slot, data) {
    const job = slot.job;
    if (!job || data.ready || data.id !== job.task.id) return;
    if (data.progress !== undefined) {
      job.onProgress(data.progress);
      return;
    }
    if (data.error !== undefined) {
      this.fail(slot, data.error, data.broken, data.fileFault);
      return;
    }
    slot.job = null;
    job.resolve(data.result);
    this.dispatch();
  }

  fail(slot, message, broken, fileFault = false) {
    const job = slot.job;
    slot.job = null;
    if (broken) this.replace(slot);
    if (job) {
      const error = new Error(message);
      error.fileFault = fileFault;
      job.reject(error);
    }
    this.dispatch();
  }

  replace(slot) {
    slot.worker.terminate();
    this.spawn(slot);
  }

  // Every task, or those whose tag `drop` picks.
  cancel(drop = () => true) {
    const dropped = this.queue.filter((job) => drop(job.tag));
    this.queue = this.queue.filter((job) => !drop(job.tag));
    for (const job of dropped) job.reject(new Cancelled());
    for (const slot of this.slots) {
      if (!slot.job || !drop(slot.job.tag)) continue;
      const job = slot.job;
      slot.job = null;
      this.replace(slot);
      job.reject(new Cancelled());
    }
    this.dispatch();
  }
}
