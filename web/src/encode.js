// A result as the programs write it: a palette PNG whose palette holds the
// result's colours in order, packed to 1, 2, 4 or 8 bits as few colours
// allow; with transparency, one more entry, black, that tRNS alone marks
// transparent.
import { zlibSync } from 'fflate';
import crc32 from 'pngjs/lib/crc.js';

const SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];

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
  parts.push(chunk('IDAT', zlibSync(raw, { level: 6 })), chunk('IEND', new Uint8Array(0)));
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let offset = 0;
  for (const p of parts) {
    out.set(p, offset);
    offset += p.length;
  }
  return out;
}
