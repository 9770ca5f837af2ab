// The WebAssembly core, the same strategies and palette formats as the
// programs, behind a few plain functions. The page and every worker start
// one from the module the page compiled once.
import createOrderedDither from 'ordered-dither-wasm';

const ERR_SIZE = 512;
const OD_RGBA8 = 4;
const OD_ERROR_PALETTE_IMAGE = -14;
const OPTIONS_SIZE = 16;

export async function startEngine(module) {
  const m = await createOrderedDither({
    instantiateWasm(imports, receive) {
      WebAssembly.instantiate(module, imports).then((instance) => receive(instance));
      return {};
    },
    locateFile: (path) => path,
    print() {},
    printErr() {},
  });
  return new Engine(m);
}

class Engine {
  constructor(m) {
    this.m = m;
    this.err = m._malloc(ERR_SIZE);
    if (!this.err) throw new Error('out of memory');
    this.palettes = new Map();
  }

  text(pointer) {
    return this.m.UTF8ToString(pointer);
  }

  // The search kernel the core runs: "simd128" in the SIMD core, "portable"
  // in the other.
  kernel() {
    return this.text(this.m._od_core_kernel());
  }

  // The palette files' extensions, ".png,.gpl,...", from the core's table
  // of formats.
  paletteExtensions() {
    return this.text(this.m._od_palette_extensions());
  }

  // The strategies in the library's order: label, program name and the one
  // line that says what its plan is.
  strategies() {
    const list = [];
    const summary = this.m._od_strategy_summary;
    for (let s = 0; s < this.m._od_strategy_count(); s++)
      list.push({ number: s, label: this.text(this.m._od_strategy_label(s)), name: this.text(this.m._od_strategy_name(s)),
                  summary: summary ? this.text(summary(s)) : '' });
    return list;
  }

  defaultColours() {
    const p = this.m._od_default_palette();
    const colours = [];
    for (let i = 0; i < this.m._od_palette_size(p); i++) colours.push(this.m._od_palette_colour(p, i) >>> 0);
    return colours;
  }

  limits() {
    const limit = (which) => this.m._od_limit(which);
    return {
      maxPixels: limit(0),
      maxSide: limit(1),
      paletteImagePixels: limit(2),
      paletteImageBytes: limit(3),
      // One byte past the most a palette file may hold, so that a longer
      // one is told from one of just that size.
      paletteFileBytes: limit(3) + 1,
    };
  }

  withString(text, use) {
    const size = new TextEncoder().encode(text).length + 1;
    const pointer = this.alloc(size);
    this.m.stringToUTF8(text, pointer, size);
    try {
      return use(pointer);
    } finally {
      this.m._free(pointer);
    }
  }

  // Memory from the core's heap, or an error when it cannot grow so far.
  alloc(size) {
    const pointer = this.m._malloc(Math.max(1, size));
    if (!pointer) throw new Error(`out of memory (${size} bytes for the core)`);
    return pointer;
  }

  withBytes(bytes, use) {
    const pointer = this.alloc(bytes.length);
    this.m.HEAPU8.set(bytes, pointer);
    try {
      return use(pointer);
    } finally {
      this.m._free(pointer);
    }
  }

  // { colours }, { image: true } or { error } from a call that makes a
  // palette into *out; the palette itself is freed.
  paletteResult(call) {
    const out = this.alloc(4);
    try {
      this.m.HEAPU32[out >> 2] = 0;
      const rc = call(out);
      if (rc === OD_ERROR_PALETTE_IMAGE) return { image: true };
      if (rc !== 0) return { error: this.text(this.err) };
      const p = this.m.HEAPU32[out >> 2];
      const colours = [];
      for (let i = 0; i < this.m._od_palette_size(p); i++) colours.push(this.m._od_palette_colour(p, i) >>> 0);
      this.m._od_palette_free(p);
      return { colours };
    } finally {
      this.m._free(out);
    }
  }

  // A palette file's bytes read with the programs' rules: { colours },
  // { image: true } for an image (decode it, then paletteFromPixels), or
  // { error } with their message.
  paletteFromBytes(bytes, name) {
    return this.withString(name, (file) =>
      this.withBytes(bytes, (data) =>
        this.paletteResult((out) => this.m._od_palette_from_text(data, bytes.length, file, out, this.err, ERR_SIZE)),
      ),
    );
  }

  paletteFromPixels(rgba, width, height, name) {
    return this.withString(name, (file) =>
      this.withBytes(rgba, (data) =>
        this.paletteResult((out) =>
          this.m._od_palette_from_pixels(data, OD_RGBA8, width * 4, width, height, file, out, this.err, ERR_SIZE),
        ),
      ),
    );
  }

  // The library's palette for a palette description: the fixed colours
  // themselves, or a new palette of the colours given, kept for reuse.
  palette(description) {
    if (description.fixed) return this.m._od_default_palette();
    const key = description.colours.join(',');
    let p = this.palettes.get(key);
    if (!p) {
      const colours = Uint32Array.from(description.colours);
      p = this.withBytes(new Uint8Array(colours.buffer), (data) =>
        this.m._od_palette_new(data, colours.length, this.err, ERR_SIZE),
      );
      if (!p) throw new Error(this.text(this.err));
      this.palettes.set(key, p);
    }
    return p;
  }

  // Indices of `rows` rows of RGBA pixels that start at row originY of an
  // image `width` wide, dithered by one od_dither_ex (the larger the call,
  // the more pixels share each colour's plan). With transparency, a pixel
  // below half alpha gets the index after the palette's colours. The
  // indices go into `out`.
  dither(strategy, description, rgba, width, rows, originY, transparency, out) {
    const palette = this.palette(description);
    const m = this.m;
    const pixels = this.alloc(rgba.length);
    let indices = 0;
    let options = 0;
    try {
      indices = this.alloc(width * rows);
      options = this.options({ transparency });
      m.HEAPU8.set(rgba, pixels);
      const rc = m._od_dither_ex(strategy, palette, pixels, 4, width * 4, width, rows, 0, originY, indices, width,
                                 options, this.err, ERR_SIZE);
      if (rc !== 0) throw new Error(this.text(this.err));
      out.set(m.HEAPU8.subarray(indices, indices + width * rows));
      return out;
    } finally {
      m._free(pixels);
      if (indices) m._free(indices);
      if (options) m._free(options);
    }
  }

  // An od_options record of the first version (size, threads, transparency,
  // auto_colours): one thread, the worker's own.
  options({ transparency = false } = {}) {
    const record = this.alloc(OPTIONS_SIZE);
    const words = new Uint32Array(this.m.HEAPU8.buffer, record, OPTIONS_SIZE / 4);
    words.set([OPTIONS_SIZE, 1, transparency ? 1 : 0, 0]);
    return record;
  }

  heapSize() {
    return this.m.HEAPU8.length;
  }

  // Whether this core averages blocks of pixels (the programs' -s).
  canPixelate() {
    return typeof this.m._od_average_blocks === 'function';
  }

  // The image averaged over size x size blocks, as the programs' -s size:
  // { rgba, width, height } of one pixel a block.
  pixelate(rgba, width, height, size) {
    const m = this.m;
    if (!this.canPixelate()) throw new Error('this build of the core has no pixel size');
    const w = Math.ceil(width / size);
    const h = Math.ceil(height / size);
    const out = this.alloc(w * h * 4);
    try {
      const rc = this.withBytes(rgba, (pixels) => m._od_average_blocks(pixels, OD_RGBA8, width * 4, width, height, size,
                                                                       out, w * 4, this.err, ERR_SIZE));
      if (rc !== 0) throw new Error(this.text(this.err));
      return { rgba: m.HEAPU8.slice(out, out + w * h * 4), width: w, height: h };
    } finally {
      m._free(out);
    }
  }

  // The n colours the programs' -p auto:n choose from this picture; with
  // transparency, from the pixels that stay opaque.
  autoPalette(rgba, width, height, n, transparency) {
    const m = this.m;
    return this.withBytes(rgba, (pixels) => {
      const p = m._od_palette_from_image(pixels, OD_RGBA8, width * 4, width, height, n, transparency ? 1 : 0, this.err,
                                         ERR_SIZE);
      if (!p) throw new Error(this.text(this.err));
      const colours = [];
      for (let i = 0; i < m._od_palette_size(p); i++) colours.push(m._od_palette_colour(p, i) >>> 0);
      m._od_palette_free(p);
      return colours;
    });
  }
}
