// One Web Worker per core, each running one task at a time from a shared
// queue. Cancelling drops the queued tasks and ends the workers still busy
// with them: a worker inside the core cannot be interrupted, only replaced,
// and a fresh one starts at once from the compiled module. A task may carry
// a tag, so that only the work of one result is dropped.
export class Cancelled extends Error {
  constructor() {
    super('cancelled');
  }
}

const DISPATCH_AT_ONCE = 1;

export class Pool {
  // A worker whose memory grew past heapLimit bytes is replaced after its
  // task, so that the pool holds no more than the work in hand needs.
  constructor(workerUrl, module, size, heapLimit = Infinity) {
    this.workerUrl = workerUrl;
    this.heapLimit = heapLimit;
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

  // Resolves with the task's result. `make` returns { task, transfer } and
  // is called only when a worker takes the task, so that queued work holds
  // no copy of its pixels. `first` puts the task ahead of the queue (what
  // finishes a result goes before what starts another); `fresh` replaces
  // its worker afterwards, giving back the memory a large task made it grow.
  run(make, { tag = null, first = false, fresh = false } = {}) {
    return new Promise((resolve, reject) => {
      const job = { make, id: this.nextId++, resolve, reject, tag, fresh };
      if (first) this.queue.unshift(job);
      else this.queue.push(job);
      this.dispatch();
    });
  }

  // Hands out tasks to idle workers, a few a turn: making a task copies its
  // rows, and many at once would hold the page up.
  dispatch() {
    let handed = 0;
    for (const slot of this.slots) {
      if (slot.job || !this.queue.length) continue;
      if (handed++ === DISPATCH_AT_ONCE) {
        if (!this.later) this.later = setTimeout(() => {
          this.later = 0;
          this.dispatch();
        }, 0);
        return;
      }
      const job = this.queue.shift();
      let made;
      try {
        made = job.make();
      } catch (error) {
        job.reject(error);
        continue;
      }
      job.task = { ...made.task, id: job.id };
      slot.job = job;
      slot.worker.postMessage(job.task, made.transfer || []);
    }
  }

  receive(slot, data) {
    const job = slot.job;
    if (!job || data.ready || data.id !== job.task.id) return;
    if (data.error !== undefined) {
      this.fail(slot, data.error, data.broken || job.fresh, data.fileFault);
      return;
    }
    slot.job = null;
    if (job.fresh || data.heap > this.heapLimit) this.replace(slot);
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

  // Every task dropped and every worker replaced: what an image made the
  // workers' memory grow to is given back.
  restart() {
    const jobs = [...this.queue, ...this.slots.map((slot) => slot.job).filter(Boolean)];
    this.queue = [];
    for (const slot of this.slots) {
      slot.job = null;
      this.replace(slot);
    }
    for (const job of jobs) job.reject(new Cancelled());
  }
}
