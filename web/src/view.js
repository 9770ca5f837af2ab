// The view all panels share: one zoom and one spot of the image at the
// centre of every panel, so that they all show the same place. Zoom runs
// from "fit" (the whole image in its box, smoothed when that is below 1×)
// to 8× with crisp pixels (or from 1× to fit for an image smaller than its
// box); the slider moves on a log scale so that every
// step looks the same size. Every canvas is drawn at its box's size
// (render.js): at once and coarsely while the view moves, then finely, one
// panel a task, once it has stopped for a moment.
import { draw } from './render.js';

export const MAX_ZOOM = 8;
const SETTLE_MS = 150;
const STEPS = 1000;

const state = { width: 1, height: 1, fit: true, zoom: 1, cx: 0.5, cy: 0.5 };
let changed = () => {};
const $ = (id) => document.getElementById(id);

export function onViewChange(callback) {
  changed = callback;
}

const views = () => [...document.querySelectorAll('#panels .view')];

function box() {
  const view = views()[0];
  return view ? { w: view.clientWidth || 1, h: view.clientHeight || 1 } : { w: 1, h: 1 };
}

function fitZoom() {
  const { w, h } = box();
  return Math.min(w / state.width, h / state.height);
}

function range() {
  const fit = fitZoom();
  // A small image may also be seen at its own size, below its fit.
  return { low: Math.min(fit, 1), high: Math.max(fit, MAX_ZOOM), fit };
}

export function currentZoom() {
  const { low, high, fit } = range();
  return state.fit ? fit : Math.min(high, Math.max(low, state.zoom));
}

// "fit", or the zoom as a number, for the page's address.
export function zoomSetting() {
  return state.fit ? 'fit' : Number(currentZoom().toPrecision(3));
}

// A new image opens at fit unless a zoom is asked for.
export function resetView(width, height, zoom = 'fit', at = null) {
  Object.assign(state, { width, height, cx: at ? at.x : width / 2, cy: at ? at.y : height / 2 });
  if (zoom === 'fit' || !(zoom > 0)) state.fit = true;
  else Object.assign(state, { fit: false, zoom });
}

// Keeps the image on screen: centred on an axis where it is smaller than
// its box, its edges no further in than the box's elsewhere.
function clampCentre(z) {
  const { w, h } = box();
  const clamp = (c, size, view) => (size * z <= view ? size / 2 : Math.min(size - view / (2 * z), Math.max(view / (2 * z), c)));
  state.cx = clamp(state.cx, state.width, w);
  state.cy = clamp(state.cy, state.height, h);
}

// Where the image lies in a view at zoom z, for render.js.
function geometry(view, z) {
  const w = view.clientWidth;
  const h = view.clientHeight;
  return { w, h, dpr: window.devicePixelRatio || 1, x0: w / 2 - state.cx * z, y0: h / 2 - state.cy * z, z,
           W: state.width, H: state.height };
}

// A picture's averaged copy where even that has a pixel or more for each
// device pixel: the picture itself would alias there.
function shown(picture, g) {
  const reduced = picture?.reduced;
  if (!reduced) return picture;
  const span = (picture.scale ?? picture.width / g.W) / (g.z * g.dpr);
  return span >= reduced.factor ? reduced : picture;
}

// Draws a view's canvases, or the band of their rows from `first` to
// before `last`; returns their height in device pixels.
function drawView(view, z, fine, first = 0, last = Infinity) {
  const g = geometry(view, z);
  // The image's place in the box, in CSS pixels, for scripts that check it.
  view.dataset.image = [g.x0, g.y0, g.W * z, g.H * z].map((v) => Number(v.toFixed(2))).join(' ');
  let height = 0;
  for (const canvas of view.querySelectorAll('canvas')) height = draw(canvas, shown(canvas.picture, g), g, fine, first, last);
  return height;
}

let fineTimer = 0;
let fineRound = 0;
const pending = new Set();

// The fine pass: a band of BAND rows of one view a task, so that none
// holds the page up.
const BAND = 16;

function drawFinely() {
  const round = fineRound;
  let view = null;
  let first = 0;
  const next = () => {
    if (round !== fineRound) return;
    if (!view) {
      view = pending.values().next().value;
      if (!view) return;
      pending.delete(view);
      first = 0;
    }
    const height = view.isConnected ? drawView(view, currentZoom(), true, first, first + BAND) : 0;
    first += BAND;
    if (first >= height) view = null;
    setTimeout(next, 0);
  };
  next();
}

function settleLater(list) {
  for (const view of list) pending.add(view);
  clearTimeout(fineTimer);
  fineRound++;
  fineTimer = setTimeout(drawFinely, SETTLE_MS);
}

// One view drawn afresh (its picture changed): coarsely at once, finely in
// a task of its own.
export function redraw(view) {
  if (view.isConnected) drawView(view, currentZoom(), false);
  pending.add(view);
  clearTimeout(fineTimer);
  fineRound++;
  fineTimer = setTimeout(drawFinely, 0);
}

export function applyView() {
  const z = currentZoom();
  clampCentre(z);
  const { low, high, fit } = range();
  const list = views();
  for (const view of list) drawView(view, z, false);
  settleLater(list);
  document.body.classList.toggle('zoomed', z > fit * 1.001);
  const slider = $('zoom');
  slider.value = String(high > low ? Math.round((STEPS * Math.log(z / low)) / Math.log(high / low)) : 0);
  slider.disabled = !(high > low);
  const percent = `${Math.round(z * 100)}%`;
  const text = state.fit ? `Fit (${percent})` : z >= 1 ? `${Number(z.toFixed(2))}×` : percent;
  $('zoom-value').textContent = text;
  slider.setAttribute('aria-valuetext', text);
  changed();
}

// The spot at the views' centre, in image pixels, for the page's address.
export function centre() {
  return { x: Math.round(state.cx), y: Math.round(state.cy) };
}

// Zooms to z keeping the image point under (x, y) of a view where it is;
// the middle of the view when no point is given.
export function zoomTo(z, view = views()[0], x, y) {
  if (!view) return;
  const before = currentZoom();
  const { low, high } = range();
  const next = Math.min(high, Math.max(low, z));
  const px = x ?? view.clientWidth / 2;
  const py = y ?? view.clientHeight / 2;
  const ix = state.cx + (px - view.clientWidth / 2) / before;
  const iy = state.cy + (py - view.clientHeight / 2) / before;
  Object.assign(state, { fit: Math.abs(next - range().fit) < 1e-9 * next, zoom: next });
  state.cx = ix - (px - view.clientWidth / 2) / next;
  state.cy = iy - (py - view.clientHeight / 2) / next;
  applyView();
}

export function fitView() {
  state.fit = true;
  applyView();
}

export function zoomFromSlider(value) {
  const { low, high } = range();
  zoomTo(low * (high / low) ** (Number(value) / STEPS));
}

function panBy(dx, dy) {
  const z = currentZoom();
  state.cx -= dx / z;
  state.cy -= dy / z;
  applyView();
}

// Mouse drags pan; on a touch screen one finger pans once zoomed in (at fit
// the browser keeps vertical swipes for scrolling the page, see
// touch-action in the style), two fingers pan and pinch-zoom. Ctrl with
// the wheel (and a touchpad's pinch) zooms about the pointer; arrow keys
// pan and + - 0 1 zoom a focused panel.
export function attachView(view) {
  const pointers = new Map();
  let last = null;
  const spread = () => {
    const [a, b] = [...pointers.values()];
    const rect = view.getBoundingClientRect();
    return b
      ? { x: (a.x + b.x) / 2 - rect.left, y: (a.y + b.y) / 2 - rect.top, d: Math.hypot(a.x - b.x, a.y - b.y) }
      : { x: a.x - rect.left, y: a.y - rect.top, d: 0 };
  };
  view.addEventListener('pointerdown', (event) => {
    if (event.button !== 0 || event.target.closest('.wipe-handle')) return;
    pointers.set(event.pointerId, { x: event.clientX, y: event.clientY });
    view.setPointerCapture(event.pointerId);
    view.classList.add('panning');
    last = spread();
  });
  view.addEventListener('pointermove', (event) => {
    if (!pointers.has(event.pointerId)) return;
    pointers.set(event.pointerId, { x: event.clientX, y: event.clientY });
    const now = spread();
    if (now.d && last.d) zoomTo(currentZoom() * (now.d / last.d), view, now.x, now.y);
    panBy(now.x - last.x, now.y - last.y);
    last = now;
  });
  const stop = (event) => {
    pointers.delete(event.pointerId);
    last = pointers.size ? spread() : null;
    if (!pointers.size) view.classList.remove('panning');
  };
  view.addEventListener('pointerup', stop);
  view.addEventListener('pointercancel', stop);
  view.addEventListener(
    'wheel',
    (event) => {
      if (!event.ctrlKey) return;
      event.preventDefault();
      const rect = view.getBoundingClientRect();
      zoomTo(currentZoom() * Math.exp(-event.deltaY * 0.002), view, event.clientX - rect.left, event.clientY - rect.top);
    },
    { passive: false },
  );
  view.addEventListener('keydown', (event) => {
    const step = 0.1 * view.clientWidth;
    const keys = {
      ArrowLeft: () => panBy(step, 0), ArrowRight: () => panBy(-step, 0),
      ArrowUp: () => panBy(0, step), ArrowDown: () => panBy(0, -step),
      '+': () => zoomTo(currentZoom() * 1.25), '=': () => zoomTo(currentZoom() * 1.25),
      '-': () => zoomTo(currentZoom() / 1.25), 0: fitView, 1: () => zoomTo(1),
    };
    if (!keys[event.key] || event.ctrlKey || event.metaKey || event.altKey) return;
    event.preventDefault();
    keys[event.key]();
  });
}

// The before/after wipe: the result shows right of the divider, the
// original left of it; the slider or a drag of the divider moves it.
export function attachWipe(view, layer, handle, slider) {
  const set = (percent) => {
    const p = Math.min(100, Math.max(0, percent));
    layer.style.clipPath = `inset(0 0 0 ${p}%)`;
    handle.style.left = `${p}%`;
    slider.value = String(Math.round(p));
  };
  slider.addEventListener('input', () => set(Number(slider.value)));
  handle.addEventListener('pointerdown', (event) => {
    handle.setPointerCapture(event.pointerId);
    event.stopPropagation();
  });
  handle.addEventListener('pointermove', (event) => {
    if (!handle.hasPointerCapture(event.pointerId)) return;
    const rect = view.getBoundingClientRect();
    set((100 * (event.clientX - rect.left)) / rect.width);
  });
  set(Number(slider.value));
}
