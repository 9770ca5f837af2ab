// A result byte for byte as the programs write it: a palette PNG whose
// palette holds the result's colours in order, packed to 1, 2, 4 or 8 bits
// as few colours allow, no filtering; with transparency, one more entry,
// black, that tRNS alone marks transparent. The scan lines go through one
// zlib stream of pako, whose deflate is zlib's byte for byte, at the
// programs' settings (level 6, window bits 15, memory level 8, the default
// strategy), cut into IDAT chunks of 1 MiB.
import { deflate } from 'pako';
import crc32 from 'pngjs/lib/crc.js';

const SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];
const IDAT_BYTES = 1 << 20;

export const crc = (bytes) => crc32.crc32(bytes) >>> 0;

function chunk(type, data) {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
  out.set(data, 8);
  view.setUint32(8 + data.length, crc(out.subarray(4, 8 + data.length)));
  return out;
}

export function encodeIndexed(indices, width, height, colours, transparency = false) {
  const entries = colours.length + (transparency ? 1 : 0);
  const depth = entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8;
  const header = new Uint8Array(13);
  const view = new DataView(header.buffer);
  view.setUint32(0, width);
  view.setUint32(4, height);
  header.set([depth, 3, 0, 0, 0], 8);
  const palette = new Uint8Array(entries * 3);
  colours.forEach((c, i) => palette.set([(c >>> 16) & 255, (c >>> 8) & 255, c & 255], i * 3));
  // Every row with filter 0 and its indices packed high bits first.
  const stride = Math.ceil((width * depth) / 8);
  const raw = new Uint8Array((stride + 1) * height);
  const perByte = 8 / depth;
  for (let y = 0; y < height; y++) {
    const row = indices.subarray(y * width, (y + 1) * width);
    const at = y * (stride + 1) + 1;
    if (depth === 8) {
      raw.set(row, at);
      continue;
    }
    for (let x = 0; x < width; x++) raw[at + Math.floor(x / perByte)] |= row[x] << (8 - depth * (1 + (x % perByte)));
  }
  const parts = [new Uint8Array(SIGNATURE), chunk('IHDR', header), chunk('PLTE', palette)];
  if (transparency) {
    const alpha = new Uint8Array(entries).fill(255);
    alpha[entries - 1] = 0;
    parts.push(chunk('tRNS', alpha));
  }
  const stream = deflate(raw, { level: 6, windowBits: 15, memLevel: 8, strategy: 0 });
  for (let at = 0; at < stream.length; at += IDAT_BYTES) parts.push(chunk('IDAT', stream.subarray(at, at + IDAT_BYTES)));
  parts.push(chunk('IEND', new Uint8Array(0)));
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let offset = 0;
  for (const p of parts) {
    out.set(p, offset);
    offset += p.length;
  }
  return out;
}

// A result's colours averaged over factor x factor blocks (the last ones
// over the pixels they have), as RGBA: what a panel shows of it zoomed far
// out, where sampling the indices themselves would alias the pattern.
export function reducedResult(indices, width, height, colours, transparency, factor) {
  const w = Math.ceil(width / factor);
  const h = Math.ceil(height / factor);
  const rgba = new Uint8Array(w * h * 4);
  const table = new Float64Array(256 * 4);
  colours.forEach((c, i) => table.set([(c >>> 16) & 255, (c >>> 8) & 255, c & 255, 255], i * 4));
  if (transparency) table.fill(0, colours.length * 4, colours.length * 4 + 4);
  const sums = new Float64Array(w * 4);
  const counts = new Float64Array(w);
  for (let by = 0; by < h; by++) {
    sums.fill(0);
    counts.fill(0);
    for (let y = by * factor; y < Math.min(height, (by + 1) * factor); y++) {
      const row = y * width;
      for (let x = 0; x < width; x++) {
        const t = indices[row + x] * 4;
        const a = table[t + 3];
        const c = ((x / factor) | 0) * 4;
        sums[c] += table[t] * a;
        sums[c + 1] += table[t + 1] * a;
        sums[c + 2] += table[t + 2] * a;
        sums[c + 3] += a;
        counts[c >> 2]++;
      }
    }
    for (let c = 0; c < w; c++) {
      const a = sums[c * 4 + 3];
      const at = (by * w + c) * 4;
      if (a) for (let k = 0; k < 3; k++) rgba[at + k] = Math.round(sums[c * 4 + k] / a);
      rgba[at + 3] = Math.round(a / counts[c]);
    }
  }
  return { rgba, width: w, height: h };
}
