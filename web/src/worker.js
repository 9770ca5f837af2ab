// One Web Worker of the pool: decodes images, dithers blocks of rows through
// the core, chooses palettes from pictures and encodes results, each on a
// message from the page.
import { DecodeError, decodeImage, decodePng, reducedCopy } from './decode.js';
import { crc, encodeIndexed, reducedResult } from './encode.js';
import { startEngine } from './engine.js';

let engine = null;
const queue = [];

async function handle(task) {
  switch (task.kind) {
    case 'decode': {
      const image = await decodeImage(task.bytes, task.limits);
      image.preview = reducedCopy(image, task.previewAbove, task.previewPixels);
      const transfer = [image.rgba.buffer];
      if (image.preview) transfer.push(image.preview.rgba.buffer);
      return { result: image, transfer };
    }
    case 'decode-png': {
      const image = decodePng(task.bytes, task.limits);
      return { result: image, transfer: [image.rgba.buffer] };
    }
    case 'dither': {
      // Both buffers go back to the page to carry the next block, so that
      // no block leaves garbage behind in either.
      const indices = engine.dither(task.strategy, task.palette, task.rgba, task.width, task.rows, task.originY,
                                    task.transparency, task.out);
      return { result: { indices, spare: task.rgba }, transfer: [indices.buffer, task.rgba.buffer] };
    }
    case 'auto-palette':
      return { result: { colours: engine.autoPalette(task.rgba, task.width, task.height, task.n, task.transparency) } };
    case 'pixelate': {
      const image = engine.pixelate(task.rgba, task.width, task.height, task.size);
      return { result: image, transfer: [image.rgba.buffer] };
    }
    case 'encode': {
      const bytes = encodeIndexed(task.indices, task.width, task.height, task.colours, task.transparency);
      const reduced = task.reduce > 1
        ? reducedResult(task.indices, task.width, task.height, task.colours, task.transparency, task.reduce) : null;
      const transfer = reduced ? [bytes.buffer, reduced.rgba.buffer] : [bytes.buffer];
      return { result: { bytes, crc: crc(bytes), reduced }, transfer };
    }
    default:
      throw new Error(`unknown task ${task.kind}`);
  }
}

async function run(task) {
  try {
    const { result, transfer } = await handle(task);
    // How far this worker's memory has grown, so that the pool can replace
    // a worker grown large (a WebAssembly memory never shrinks).
    postMessage({ id: task.id, result, heap: engine.heapSize() }, transfer);
  } catch (error) {
    // A DecodeError is the file's fault and an Error the core's message.
    // An aborted core, or a C++ exception that left it (a bare number: only
    // running out of memory throws there), ends this instance.
    const escaped = !(error instanceof Error);
    const message = escaped ? 'the dithering core ran out of memory' : error.message;
    postMessage({ id: task.id, error: message, fileFault: error instanceof DecodeError,
                  broken: escaped || error instanceof WebAssembly.RuntimeError });
  }
}

onmessage = async ({ data }) => {
  if (data.kind === 'start') {
    engine = await startEngine(data.module);
    postMessage({ ready: true });
    for (const task of queue.splice(0)) run(task);
    return;
  }
  if (!engine) queue.push(data);
  else run(data);
};
