// Every panel's canvas is the size of its box, in device pixels, and shows
// the part of the picture the view puts there: the original's pixels or a
// result's indices through its palette, sampled (and where one device pixel
// covers many of the picture's, averaged over up to 4 x 4 samples), over a
// checkerboard where the picture is transparent. No copy the size of the
// picture is ever drawn.
const CELL = 8; // CSS pixels of a checkerboard square
const LIGHT = 0xff;
const DARK = 0xc8;

// A result's indices through its colours; `transparent` is the index that
// shows the checkerboard, or -1.
export function indexedPicture(indices, width, height, colours, transparent = -1) {
  const n = 256;
  const red = new Uint8Array(n), green = new Uint8Array(n), blue = new Uint8Array(n), alpha = new Uint8Array(n);
  colours.forEach((c, i) => {
    red[i] = (c >>> 16) & 255;
    green[i] = (c >>> 8) & 255;
    blue[i] = c & 255;
    alpha[i] = 255;
  });
  if (transparent >= 0) alpha[transparent] = 0;
  return { indices, width, height, red, green, blue, alpha };
}

export function rgbaPicture(rgba, width, height) {
  return { rgba, width, height };
}

// g: the box (w, h in CSS pixels, dpr), where the image's top-left corner
// lies in it (x0, y0) and its CSS pixels per image pixel (z), for an image
// of W x H pixels that the picture covers whole (or whose pixels it
// averages, `scale` of its pixels to one of the image's). Draws the rows of
// device pixels from `first` to before `last` (all by default) and returns
// the canvas's height, so that a caller may draw it a band at a time.
export function draw(canvas, picture, g, fine, first = 0, last = Infinity) {
  const cw = Math.max(1, Math.round(g.w * g.dpr));
  const ch = Math.max(1, Math.round(g.h * g.dpr));
  if (canvas.width !== cw) canvas.width = cw;
  if (canvas.height !== ch) canvas.height = ch;
  const context = canvas.getContext('2d');
  const top = Math.min(first, ch);
  const bottom = Math.min(last, ch);
  if (!picture) {
    context.clearRect(0, top, cw, bottom - top);
    return ch;
  }
  if (bottom <= top) return ch;
  const { width: sw, height: sh } = picture;
  // Source pixels per image pixel: the picture's own for a result of
  // averaged blocks, else what stretches it over the image.
  const scaleX = picture.scale ?? sw / g.W;
  const scaleY = picture.scale ?? sh / g.H;
  const span = Math.max(scaleX, scaleY) / (g.z * g.dpr);
  const k = fine ? Math.min(4, Math.max(1, Math.ceil(span - 1e-9))) : 1;
  const xs = new Int32Array(cw * k);
  for (let i = 0; i < cw; i++)
    for (let t = 0; t < k; t++) {
      const x = ((i + (t + 0.5) / k) / g.dpr - g.x0) / g.z;
      xs[i * k + t] = x >= 0 && x < g.W ? Math.min(sw - 1, Math.floor(x * scaleX)) : -1;
    }
  const rows = bottom - top;
  const ys = new Int32Array(rows * k);
  for (let j = 0; j < rows; j++)
    for (let t = 0; t < k; t++) {
      const y = ((top + j + (t + 0.5) / k) / g.dpr - g.y0) / g.z;
      ys[j * k + t] = y >= 0 && y < g.H ? Math.min(sh - 1, Math.floor(y * scaleY)) * sw : -1;
    }
  const out = context.createImageData(cw, rows);
  const data = out.data;
  const cell = CELL * g.dpr;
  const { indices, rgba, red, green, blue, alpha } = picture;
  let p = 0;
  for (let j = 0; j < rows; j++) {
    const row = Math.floor((top + j) / cell);
    for (let i = 0; i < cw; i++, p += 4) {
      let r = 0, gr = 0, b = 0, a = 0, n = 0;
      for (let tj = 0; tj < k; tj++) {
        const y = ys[j * k + tj];
        if (y < 0) continue;
        for (let ti = 0; ti < k; ti++) {
          const x = xs[i * k + ti];
          if (x < 0) continue;
          n++;
          if (indices) {
            const v = indices[y + x];
            const av = alpha[v];
            r += red[v] * av;
            gr += green[v] * av;
            b += blue[v] * av;
            a += av;
          } else {
            const at = (y + x) * 4;
            const av = rgba[at + 3];
            r += rgba[at] * av;
            gr += rgba[at + 1] * av;
            b += rgba[at + 2] * av;
            a += av;
          }
        }
      }
      if (!n) continue;
      const whole = 255 * n;
      if (a === whole) {
        data[p] = r / whole;
        data[p + 1] = gr / whole;
        data[p + 2] = b / whole;
      } else {
        const back = ((row + Math.floor(i / cell)) & 1 ? DARK : LIGHT) * (whole - a);
        data[p] = (r + back) / whole;
        data[p + 1] = (gr + back) / whole;
        data[p + 2] = (b + back) / whole;
      }
      data[p + 3] = 255;
    }
  }
  context.putImageData(out, 0, top);
  return ch;
}
