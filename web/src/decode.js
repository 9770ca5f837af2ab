// Images to the RGBA pixels the programs dither. A PNG gives exactly the
// colours the programs' decoder gives: 16-bit samples keep their high byte,
// grey of 1, 2 or 4 bits is widened to 0..255 as 255 * v / (2^bits - 1), a
// palette index past the palette is black, and alpha comes from an alpha
// channel, a palette's tRNS or a grey or RGB tRNS key matched at the file's
// depth; alpha matters only when transparency is kept.
// Other formats are decoded by the browser with colour management off,
// turned upright as their orientation tag says.
import pngjs from 'pngjs/browser.js';
import crc32 from 'pngjs/lib/crc.js';
import { Buffer } from 'buffer';

const { PNG } = pngjs;

const SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];
const CRITICAL = new Set(['IHDR', 'PLTE', 'IDAT', 'IEND']);
// Bit depths each colour type allows.
const DEPTHS = { 0: [1, 2, 4, 8, 16], 2: [8, 16], 3: [1, 2, 4, 8], 4: [8, 16], 6: [8, 16] };

// A failure worded as the programs word it.
export class DecodeError extends Error {}

const damaged = (what) => new DecodeError(`damaged PNG file (${what})`);

export function isPng(bytes) {
  return bytes.length >= 8 && SIGNATURE.every((b, i) => bytes[i] === b);
}

// The refusal the programs print for an image over their limits.
export function tooLarge(width, height, limits) {
  return new DecodeError(
    `image too large (${width} x ${height} pixels; at most ${limits.maxPixels} pixels and ` +
      `${limits.maxSide} a side)`,
  );
}

function overLimits(width, height, limits) {
  return width > limits.maxSide || height > limits.maxSide || width * height > limits.maxPixels;
}

const typeOf = (bytes, at) => String.fromCharCode(bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);

// The chunk at `at`: its type, where its data starts, its length, and
// whether its CRC holds; null when the file ends inside it.
function chunkAt(bytes, view, at) {
  if (at + 12 > bytes.length) return null;
  const length = view.getUint32(at);
  if (length > 0x7fffffff) throw damaged('PNG unsigned integer out of range');
  if (at + 12 + length > bytes.length) return null;
  const type = typeOf(bytes, at + 4);
  const crcOk = (crc32.crc32(bytes.subarray(at + 4, at + 8 + length)) >>> 0) === view.getUint32(at + 8 + length);
  return { type, data: at + 8, length, crcOk, next: at + 12 + length };
}

function chunk(type, data) {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
  out.set(data, 8);
  view.setUint32(8 + data.length, crc32.crc32(out.subarray(4, 8 + data.length)) >>> 0);
  return out;
}

// Reads the header and walks the chunks as the programs' decoder does: an
// image over the limits is refused from its header, a file that ends before
// IEND is truncated, a critical chunk with a bad CRC is damage and an
// ancillary one is skipped. Returns the header and a stream of the critical
// chunks and a palette's tRNS alone (nothing else changes a pixel the
// programs see), with a
// palette image's palette padded with black to every index its depth can
// reach.
function prepare(bytes, limits) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const first = chunkAt(bytes, view, 8);
  if (!first) throw new DecodeError('truncated PNG file');
  if (first.type !== 'IHDR' || first.length !== 13) throw damaged('missing IHDR');
  if (!first.crcOk) throw damaged('IHDR: CRC error');
  const width = view.getUint32(first.data);
  const height = view.getUint32(first.data + 4);
  const depth = bytes[first.data + 8];
  const colourType = bytes[first.data + 9];
  if (width === 0 || height === 0 || width > 0x7fffffff || height > 0x7fffffff)
    throw damaged('invalid image size in IHDR');
  if (!(colourType in DEPTHS)) throw damaged('invalid colour type in IHDR');
  if (!DEPTHS[colourType].includes(depth)) throw damaged('invalid bit depth in IHDR');
  if (bytes[first.data + 10] !== 0 || bytes[first.data + 11] !== 0 || bytes[first.data + 12] > 1)
    throw damaged('unknown compression, filter or interlace method in IHDR');
  if (overLimits(width, height, limits)) throw tooLarge(width, height, limits);

  const parts = [new Uint8Array(SIGNATURE), bytes.subarray(8, first.next)];
  let palette = null;
  let key = null;
  let idat = 0;
  for (let at = first.next; ; ) {
    const c = chunkAt(bytes, view, at);
    if (!c) throw new DecodeError('truncated PNG file');
    at = c.next;
    const critical = (c.type.charCodeAt(0) & 0x20) === 0;
    // A palette's alphas, which transparency keeps; a damaged one is
    // dropped as the programs' decoder drops it.
    if (c.type === 'tRNS' && !idat && c.crcOk) {
      if (colourType === 3 && palette) parts.push(bytes.subarray(c.data - 8, c.next));
      // A grey or RGB key is matched here, at the file's depth: the
      // decoder would blacken the pixels it matches.
      if (colourType === 0 && c.length >= 2) key = [view.getUint16(c.data)];
      if (colourType === 2 && c.length >= 6) key = [0, 2, 4].map((i) => view.getUint16(c.data + i));
      continue;
    }
    if (!critical) continue;
    if (!c.crcOk) throw damaged(`${c.type}: CRC error`);
    if (!CRITICAL.has(c.type)) throw damaged(`${c.type}: unknown critical chunk`);
    if (c.type === 'IHDR') throw damaged('IHDR: out of place');
    if (c.type === 'PLTE') {
      if (palette) throw damaged('PLTE: duplicate');
      if (idat) throw damaged('PLTE: out of place');
      if (c.length === 0 || c.length % 3 !== 0 || c.length > 768) throw damaged('PLTE: invalid');
      palette = bytes.subarray(c.data, c.data + c.length);
      // Only a palette image's palette colours its pixels.
      if (colourType === 3) {
        const full = new Uint8Array(3 << depth);
        full.set(palette.subarray(0, full.length));
        parts.push(chunk('PLTE', full));
      }
      continue;
    }
    if (c.type === 'IDAT') {
      if (colourType === 3 && !palette) throw damaged('missing PLTE before IDAT');
      idat++;
      parts.push(bytes.subarray(c.data - 8, c.next));
      continue;
    }
    // IEND
    if (!idat) throw damaged('missing IDAT');
    parts.push(bytes.subarray(c.data - 8, c.next));
    break;
  }
  const stream = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let offset = 0;
  for (const p of parts) {
    stream.set(p, offset);
    offset += p.length;
  }
  return { width, height, depth, colourType, stream, key };
}

// The PNG's pixels as the programs see them, RGBA.
export function decodePng(bytes, limits) {
  if (!isPng(bytes)) throw new DecodeError('not a PNG file');
  const { width, height, depth, colourType, stream, key } = prepare(bytes, limits);
  let png;
  try {
    png = PNG.sync.read(Buffer.from(stream.buffer, stream.byteOffset, stream.length), { skipRescale: true, checkCRC: true });
  } catch (error) {
    throw damaged(String(error && error.message ? error.message : error).replace(/^bad png - /, ''));
  }
  // Every sample is widened to RGBA by the decoder: the palette applied,
  // grey copied to three channels. What stays is the programs' narrowing.
  const data = png.data;
  const rgba = new Uint8Array(width * height * 4);
  if (colourType === 3 || depth === 8) {
    rgba.set(data.subarray(0, rgba.length));
  } else if (depth === 16) {
    for (let i = 0; i < rgba.length; i++) rgba[i] = data[i] >> 8;
  } else {
    // Grey of 1, 2 or 4 bits: the programs' ramp of 2^depth shades; a
    // tRNS key, matched at the file's depth, leaves its pixels transparent.
    const top = (1 << depth) - 1;
    for (let i = 0; i < rgba.length; i += 4) {
      const v = Math.floor((255 * data[i]) / top);
      rgba[i] = rgba[i + 1] = rgba[i + 2] = v;
    }
  }
  if (key) {
    for (let i = 0; i < rgba.length; i += 4) {
      const match = key.length === 1 ? data[i] === key[0]
        : data[i] === key[0] && data[i + 1] === key[1] && data[i + 2] === key[2];
      rgba[i + 3] = match ? 0 : 255;
    }
  } else if (colourType === 0 || colourType === 2) {
    for (let i = 3; i < rgba.length; i += 4) rgba[i] = 255;
  }
  return { width, height, rgba, exact: true };
}

// A JPEG's size from its frame header, and whether its scan data reaches
// the end-of-image marker, so that an image over the limits or cut short
// gets its reason rather than the browser's refusal.
function jpegHeader(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let size = null;
  for (let at = 2; at + 4 <= bytes.length; ) {
    if (bytes[at] !== 0xff) return { size, complete: false };
    const marker = bytes[at + 1];
    if (marker === 0xff) {
      at++;
      continue;
    }
    const length = view.getUint16(at + 2);
    const frame = marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
    if (frame && at + 9 <= bytes.length && !size) size = { height: view.getUint16(at + 5), width: view.getUint16(at + 7) };
    if (marker === 0xda) {
      for (let i = at + 2 + length; i + 1 < bytes.length; i++)
        if (bytes[i] === 0xff && bytes[i + 1] === 0xd9) return { size, complete: true };
      return { size, complete: false };
    }
    at += 2 + length;
  }
  return { size, complete: false };
}

const isJpeg = (bytes) => bytes.length >= 3 && bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff;

// JPEG, WebP, GIF and anything else the browser reads, upright, without
// colour conversion or premultiplication.
export async function decodeOther(bytes, limits) {
  if (isJpeg(bytes)) {
    const { size, complete } = jpegHeader(bytes);
    if (size && overLimits(size.width, size.height, limits)) throw tooLarge(size.width, size.height, limits);
    if (!size || !complete) throw new DecodeError('truncated JPEG file');
  }
  let bitmap;
  try {
    bitmap = await createImageBitmap(new Blob([bytes]), { colorSpaceConversion: 'none', premultiplyAlpha: 'none',
                                                          imageOrientation: 'from-image' });
  } catch {
    throw new DecodeError(isJpeg(bytes) ? 'damaged JPEG file' : 'not an image this browser can read (PNG, JPEG, WebP or GIF)');
  }
  const { width, height } = bitmap;
  if (overLimits(width, height, limits)) {
    bitmap.close();
    throw tooLarge(width, height, limits);
  }
  const canvas = new OffscreenCanvas(width, height);
  const context = canvas.getContext('2d', { colorSpace: 'srgb', willReadFrequently: true });
  context.drawImage(bitmap, 0, 0);
  bitmap.close();
  const rgba = new Uint8Array(context.getImageData(0, 0, width, height).data.buffer);
  return { width, height, rgba, exact: false };
}

// Any image file's bytes, PNG by its signature.
export async function decodeImage(bytes, limits) {
  if (isPng(bytes)) return decodePng(bytes, limits);
  return decodeOther(bytes, limits);
}

// A copy of about `pixels` pixels of an image over `above`, each of its
// pixels the mean of the block of the image it covers; null for a smaller
// image. Done here rather than by the browser's resampler, whose caches
// would keep memory the size of the image.
export function reducedCopy({ width, height, rgba }, above, pixels) {
  if (width * height <= above) return null;
  const scale = Math.sqrt(pixels / (width * height));
  const w = Math.max(1, Math.round(width * scale));
  const h = Math.max(1, Math.round(height * scale));
  const out = new Uint8Array(w * h * 4);
  const sums = new Float64Array(w * 4);
  const counts = new Float64Array(w);
  const columns = Int32Array.from({ length: width }, (_, x) => Math.min(w - 1, Math.floor((x * w) / width)));
  let y = 0;
  for (let row = 0; row < h; row++) {
    sums.fill(0);
    counts.fill(0);
    const end = Math.min(height, Math.round(((row + 1) * height) / h));
    for (; y < end; y++) {
      let at = y * width * 4;
      for (let x = 0; x < width; x++, at += 4) {
        const c = columns[x];
        sums[c * 4] += rgba[at];
        sums[c * 4 + 1] += rgba[at + 1];
        sums[c * 4 + 2] += rgba[at + 2];
        sums[c * 4 + 3] += rgba[at + 3];
        counts[c]++;
      }
    }
    for (let c = 0; c < w; c++)
      for (let k = 0; k < 4; k++) out[(row * w + c) * 4 + k] = counts[c] ? Math.round(sums[c * 4 + k] / counts[c]) : 0;
  }
  return { width: w, height: h, rgba: out };
}
