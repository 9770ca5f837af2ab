// The page: an image in, every requested strategy's result out, beside the
// original. State shows on document.body.dataset.state: "busy" while work
// runs, "done" when every requested result is ready (its download link
// too), "cancelled" after Cancel, "error" after a failure, whose message
// stands in the role="alert" element.
import { zipSync } from 'fflate';
import { DecodeError, decodePng } from './decode.js';
import { startEngine } from './engine.js';
import { Cancelled, Pool } from './pool.js';
import { BUILT_IN_PALETTES } from './palettes.js';
import { readSettings, writeSettings } from './settings.js';
import { applyView, attachView, attachWipe, fitView, onViewChange, resetView, zoomFromSlider, zoomSetting, zoomTo } from './view.js';

const $ = (id) => document.getElementById(id);

// Above this many pixels a reduced copy of about PREVIEW_PIXELS is dithered
// first, so that every panel shows something within a second or two.
const PREVIEW_ABOVE = 1_500_000;
const PREVIEW_PIXELS = 250_000;

const page = {
  engine: null,
  pool: null,
  limits: null,
  strategies: [],
  palettes: [],      // { name, slug, fixed, colours }
  palette: null,     // the one in use
  image: null,       // { name, stem, width, height, rgba, exact, preview }
  opened: 0,         // bumped by every new image; older work is dropped
  request: 0,        // bumped by every new view of the image
  jobs: new Map(),   // the open image's results, finished or under way, by jobKey
  current: null,     // { request, jobs, started } of the view on screen
  zipUrl: null,
  startZoom: 'fit',  // the address's zoom, for the first image
};

function setState(state) {
  document.body.dataset.state = state;
}

// A failure the page can go on from: the panels and the status line stay.
function showError(message) {
  const alert = $('message');
  alert.textContent = message;
  alert.hidden = false;
  setState('error');
}

function clearError() {
  $('message').hidden = true;
  $('message').textContent = '';
}

function status(text) {
  $('status').textContent = text;
}

const hex = (c) => '#' + c.toString(16).padStart(6, '0').toUpperCase();
const paletteKey = (palette) => (palette.fixed ? 'fixed' : palette.colours.join(','));
const jobKey = (kind, palette, strategy) => `${kind}|${paletteKey(palette)}|${strategy.label}`;

function showSwatches(colours) {
  $('swatches').replaceChildren(
    ...colours.map((c, i) => {
      const swatch = document.createElement('li');
      swatch.style.background = hex(c);
      swatch.title = `${i}: ${hex(c)}`;
      const text = document.createElement('span');
      text.className = 'sr-only';
      text.textContent = hex(c);
      swatch.append(text);
      return swatch;
    }),
  );
}

// A palette equal to one on the list is that one: loading a file twice
// picks its entry again.
function addPalette(palette) {
  const key = paletteKey(palette);
  let index = page.palettes.findIndex((p) => paletteKey(p) === key);
  if (index < 0) {
    page.palettes.push(palette);
    index = page.palettes.length - 1;
    $('palette-choice').add(new Option(palette.name, String(index)));
  }
  return index;
}

function usePalette(index) {
  $('palette-choice').value = String(index);
  page.palette = page.palettes[index];
  showSwatches(page.palette.colours);
}

function saveSettings() {
  writeSettings({
    strategy: $('strategy').value,
    wipe: $('wipe').checked,
    palette: page.palette,
    zoom: page.image ? zoomSetting() : page.startZoom,
  });
}

// ---- Painting --------------------------------------------------------------

function imageData(indices, colours, width, rows) {
  const data = new ImageData(width, rows);
  const out = new Uint32Array(data.data.buffer);
  // ImageData is RGBA in memory order: little-endian words read ABGR.
  const table = Uint32Array.from(colours, (c) => 0xff000000 | (c & 0xff) << 16 | (c & 0xff00) | (c >>> 16) & 0xff);
  for (let i = 0; i < width * rows; i++) out[i] = table[indices[i]];
  return data;
}

function paintBlock(canvas, job, block) {
  const { width } = job.source;
  const part = job.indices.subarray(block.first * width, (block.first + block.count) * width);
  canvas.getContext('2d').putImageData(imageData(part, job.palette.colours, width, block.count), 0, block.first);
}

// A reduced copy's result, enlarged with crisp pixels over the whole panel.
function paintPreview(canvas, job) {
  const { width, height } = job.source;
  const small = new OffscreenCanvas(width, height);
  small.getContext('2d').putImageData(imageData(job.indices, job.palette.colours, width, height), 0, 0);
  const context = canvas.getContext('2d');
  context.imageSmoothingEnabled = false;
  context.drawImage(small, 0, 0, canvas.width, canvas.height);
}

// ---- Panels ------------------------------------------------------------------

let panelCount = 0;

function makePanel(label, summary, canvasName) {
  const panel = $('panel-template').content.firstElementChild.cloneNode(true);
  panel.querySelector('.label').textContent = label;
  panel.querySelector('.summary').textContent = summary;
  panel.setAttribute('aria-label', label === 'original' ? 'The original' : `The result of ${label}`);
  const canvas = panel.querySelector('canvas');
  canvas.width = page.image.width;
  canvas.height = page.image.height;
  canvas.setAttribute('aria-label', canvasName);
  const view = panel.querySelector('.view');
  view.setAttribute('aria-label', `${label}: drag or use the arrow keys to pan, + and − to zoom`);
  view.id = `view-${++panelCount}`;
  attachView(view);
  return panel;
}

function resultPanel(strategy, wipe) {
  const image = page.image;
  const panel = makePanel(strategy.label, strategy.summary,
                          `${image.name} through ${strategy.label} (${strategy.name}) in ${page.palette.name}`);
  panel.dataset.strategy = strategy.label;
  panel.querySelector('.download .sr-only').textContent = ` ${strategy.label} (${image.stem}-${strategy.label}.png)`;
  const compare = panel.querySelector('.compare');
  compare.append(Object.assign(document.createElement('span'), { className: 'sr-only',
                                                                  textContent: ` ${strategy.label} with the original` }));
  compare.addEventListener('click', () => {
    $('strategy').value = strategy.label;
    $('wipe').checked = true;
    convert();
  });
  if (wipe) {
    // The original under the result, which the divider uncovers.
    const view = panel.querySelector('.view');
    const result = view.querySelector('canvas');
    const original = document.createElement('canvas');
    original.width = image.width;
    original.height = image.height;
    original.setAttribute('role', 'img');
    original.setAttribute('aria-label', `the original, ${image.name}`);
    paintOriginal(original);
    const layer = Object.assign(document.createElement('div'), { className: 'wipe-layer' });
    const handle = Object.assign(document.createElement('div'), { className: 'wipe-handle' });
    layer.append(result);
    view.append(original, layer, handle);
    const label = Object.assign(document.createElement('label'), { className: 'wipe-control', textContent: 'Wipe ' });
    const slider = Object.assign(document.createElement('input'), { type: 'range', min: 0, max: 100, value: 50 });
    label.append(slider);
    panel.append(label);
    attachWipe(view, layer, handle, slider);
  }
  return panel;
}

function paintOriginal(canvas) {
  const { rgba, width, height } = page.image;
  const pixels = new Uint8ClampedArray(rgba.buffer, rgba.byteOffset, width * height * 4);
  canvas.getContext('2d').putImageData(new ImageData(pixels, width, height), 0, 0);
}

// Shows a result's state on the panel that shows it now.
function showJob(panel, full, preview) {
  const canvas = panel.querySelector('.wipe-layer canvas, .view > canvas');
  if (full.blocks.length === 0 && preview?.state === 'done') {
    paintPreview(canvas, preview);
    panel.dataset.preview = '';
  }
  for (const block of full.blocks) paintBlock(canvas, full, block);
  const bar = panel.querySelector('progress');
  bar.max = full.source.height;
  bar.value = full.rowsDone;
  bar.setAttribute('aria-label', `Progress of ${full.strategy.label}`);
  updatePanel(panel, full);
}

function updatePanel(panel, job) {
  const finished = job.state !== 'running';
  panel.querySelector('progress').classList.toggle('finished', finished);
  panel.querySelector('.failure').textContent =
    job.state === 'failed' ? job.error : job.state === 'cancelled' ? 'Cancelled' : '';
  if (job.state === 'failed') panel.dataset.error = job.error;
  if (job.state !== 'done') return;
  delete panel.dataset.preview;
  const link = panel.querySelector('.download');
  link.href = job.url;
  link.download = `${page.image.stem}-${job.strategy.label}.png`;
}

// ---- Work ----------------------------------------------------------------------

// Blocks of rows for the workers, one each: a worker done early takes a
// block of the next strategy, and a large block lets more pixels share
// each colour's plan.
function rowBlocks(height, workers) {
  const count = Math.min(height, workers);
  const blocks = [];
  for (let i = 0; i < count; i++) {
    const first = Math.floor((height * i) / count);
    blocks.push({ first, count: Math.floor((height * (i + 1)) / count) - first });
  }
  return blocks;
}

// The result of one strategy with one palette, on the image or on its
// reduced copy: the one already made or under way, or a new one.
function job(kind, strategy, palette) {
  const key = jobKey(kind, palette, strategy);
  let found = page.jobs.get(key);
  if (found) return found;
  const source = kind === 'preview' ? page.image.preview : page.image;
  found = { key, kind, strategy, palette, source, opened: page.opened, rowsDone: 0, blocks: [], state: 'running',
            indices: new Uint8Array(source.width * source.height), panel: null };
  page.jobs.set(key, found);
  found.done = runJob(found);
  return found;
}

async function runJob(job) {
  const { width, height, rgba } = job.source;
  const description = job.palette.fixed ? { fixed: true } : { colours: job.palette.colours };
  const pool = page.pool;
  try {
    await Promise.all(
      rowBlocks(height, pool.size).map(async (block) => {
        const make = () => {
          const part = rgba.slice(block.first * width * 4, (block.first + block.count) * width * 4);
          const task = { kind: 'dither', strategy: job.strategy.number, palette: description, rgba: part, width,
                         rows: block.count, originY: block.first };
          return { task, transfer: [part.buffer] };
        };
        const onRows = (rows) => {
          job.rowsDone += rows;
          if (job.panel && job.kind === 'full') job.panel.querySelector('progress').value = job.rowsDone;
          if (job.kind === 'full') showProgress();
        };
        const { indices } = await pool.run(make, onRows, job);
        job.indices.set(indices, block.first * width);
        if (job.kind === 'full') {
          job.blocks.push(block);
          if (job.panel) paintBlock(job.panel.querySelector('.wipe-layer canvas, .view > canvas'), job, block);
        }
      }),
    );
    if (job.kind === 'full') {
      const copy = job.indices.slice();
      const { bytes } = await pool.run(() => ({
        task: { kind: 'encode', indices: copy, width, height, colours: job.palette.colours },
        transfer: [copy.buffer],
      }), undefined, job);
      job.bytes = bytes;
      job.url = URL.createObjectURL(new Blob([bytes], { type: 'image/png' }));
    }
    job.state = 'done';
  } catch (error) {
    job.state = error instanceof Cancelled ? 'cancelled' : 'failed';
    job.error = error.message;
    // Its other blocks are of no use now; a later view tries afresh.
    if (job.state === 'failed') pool.cancel((tag) => tag === job);
    if (page.jobs.get(job.key) === job) page.jobs.delete(job.key);
  }
  if (job.opened !== page.opened) return job;
  if (job.panel && job.kind === 'full') updatePanel(job.panel, job);
  if (job.panel && job.kind === 'preview' && job.state === 'done') {
    const full = page.jobs.get(jobKey('full', job.palette, job.strategy));
    if (full && !full.blocks.length && full.state === 'running') {
      paintPreview(job.panel.querySelector('.wipe-layer canvas, .view > canvas'), job);
      job.panel.dataset.preview = '';
    }
  }
  showProgress();
  return job;
}

function requestedStrategies() {
  const choice = $('strategy').value;
  return choice === 'all' ? page.strategies : page.strategies.filter((s) => s.label === choice);
}

function showSummary() {
  const chosen = page.strategies.find((s) => s.label === $('strategy').value);
  $('strategy-summary').textContent = chosen ? chosen.summary : 'Every strategy beside the original.';
  $('wipe').disabled = !chosen;
}

// "n of 9 done", a bar, and once the work has run a while, how long it
// still has to go.
function showProgress() {
  const current = page.current;
  if (!current || current.request !== page.request || current.finished) return;
  const { jobs, started } = current;
  const height = page.image.height;
  const finished = jobs.filter((j) => j.state !== 'running').length;
  const rows = jobs.reduce((n, j) => n + (j.state === 'running' ? Math.min(j.rowsDone, height) : height), 0);
  const fraction = rows / (jobs.length * height);
  const bar = $('overall');
  bar.value = fraction;
  const elapsed = (performance.now() - started) / 1000;
  let left = '';
  if (elapsed > 1.5 && fraction > 0.02 && fraction < 1) {
    const seconds = Math.round((elapsed * (1 - fraction)) / fraction);
    if (seconds >= 2) left = seconds < 90 ? ` · about ${seconds} s left` : ` · about ${Math.round(seconds / 60)} min left`;
  }
  const preview = jobs.some((j) => j.panel?.dataset.preview !== undefined) ? ' (a preview of a reduced copy shows meanwhile)' : '';
  status(`Dithering ${page.image.width} × ${page.image.height} pixels: ${finished} of ${jobs.length} done${left}${preview}`);
}

function showBusy(busy) {
  $('overall').hidden = !busy;
  $('cancel').hidden = !busy;
  if (busy) $('resume').hidden = true;
}

function layout(strategies) {
  const image = page.image;
  const single = strategies.length === 1;
  const wipe = single && $('wipe').checked;
  const panels = $('panels');
  panels.className = wipe ? 'wipe' : single ? 'pair' : 'grid';
  panels.style.setProperty('--aspect', `${image.width} / ${image.height}`);
  const list = [];
  if (!wipe) {
    const original = makePanel('original', image.exact ? image.name : `${image.name} (decoded by the browser)`,
                               `the original, ${image.name}`);
    original.dataset.original = '';
    original.querySelector('.actions').remove();
    original.querySelector('progress').classList.add('finished');
    paintOriginal(original.querySelector('canvas'));
    list.push(original);
  }
  const made = strategies.map((s) => resultPanel(s, wipe));
  panels.replaceChildren(...list, ...made);
  applyView();
  return made;
}

// Shows the requested results of the open image, making those it does not
// have yet; what other views of the image still had running is dropped,
// what they finished is kept.
async function convert() {
  const image = page.image;
  if (!image) return;
  const request = ++page.request;
  clearError();
  showSummary();
  saveSettings();
  const palette = page.palette;
  const strategies = requestedStrategies();
  const keep = new Set(strategies.flatMap((s) => [jobKey('full', palette, s), jobKey('preview', palette, s)]));
  page.pool.cancel((tag) => !tag || !keep.has(tag.key));
  const panels = layout(strategies);

  // Previews first, so that they run before the full work in the queue.
  const previews = strategies.map((s) =>
    image.preview && !page.jobs.get(jobKey('full', palette, s))?.blocks.length ? job('preview', s, palette) : null,
  );
  const fulls = strategies.map((s) => job('full', s, palette));
  for (const j of page.jobs.values()) j.panel = null;
  strategies.forEach((s, i) => {
    fulls[i].panel = panels[i];
    if (previews[i]) previews[i].panel = panels[i];
    showJob(panels[i], fulls[i], previews[i]);
  });
  const kept = fulls.every((j) => j.state === 'done');
  page.current = { request, jobs: fulls, started: performance.now() };
  setState('busy');
  showBusy(!kept);
  $('download-all').hidden = true;
  showProgress();

  await Promise.all(fulls.map((j) => j.done));
  if (request !== page.request) return;
  page.current.finished = true;
  showBusy(false);
  const failures = fulls.filter((j) => j.state === 'failed').map((j) => j.error);
  if (failures.length) {
    const more = failures.length > 1 ? ` (and ${failures.length - 1} more, on their panels)` : '';
    status(`${fulls.length - failures.length} of ${fulls.length} done`);
    showError(failures[0] + more);
    return;
  }
  const seconds = ((performance.now() - page.current.started) / 1000).toFixed(1);
  const note = image.exact ? '' : ' (decoded by the browser: not byte-exact with the programs)';
  status(`${fulls.length} of ${fulls.length} done ${kept ? '(kept from before)' : `in ${seconds} s`}${note}`);
  offerZip(fulls);
  setState('done');
}

// Every result on screen in one archive, stored as they are (a PNG does
// not shrink further).
function offerZip(jobs) {
  if (page.zipUrl) URL.revokeObjectURL(page.zipUrl);
  page.zipUrl = null;
  const link = $('download-all');
  if (jobs.length < 2) return;
  const files = {};
  for (const j of jobs) files[`${page.image.stem}-${j.strategy.label}.png`] = [j.bytes, { level: 0 }];
  page.zipUrl = URL.createObjectURL(new Blob([zipSync(files)], { type: 'application/zip' }));
  link.href = page.zipUrl;
  link.download = `${page.image.stem}-all.zip`;
  link.hidden = false;
}

function cancel() {
  if (!page.current || page.current.finished) return;
  page.request++;
  page.current.finished = true;
  page.pool.cancel();
  const { jobs } = page.current;
  const finished = jobs.filter((j) => j.state === 'done').length;
  showBusy(false);
  $('resume').hidden = false;
  status(`Cancelled with ${finished} of ${jobs.length} done; Continue makes the rest`);
  setState('cancelled');
}

function forgetImage() {
  page.opened++;
  page.request++;
  page.pool.cancel();
  for (const j of page.jobs.values()) if (j.url) URL.revokeObjectURL(j.url);
  page.jobs.clear();
  page.current = null;
  offerZip([]);
  $('download-all').hidden = true;
  $('panels').replaceChildren();
  page.image = null;
  showBusy(false);
  $('resume').hidden = true;
}

// A copy of about PREVIEW_PIXELS of a large image, resampled by the browser;
// none (and no preview) where the browser cannot resample one so large.
async function reducedCopy(image) {
  try {
    return await resample(image);
  } catch {
    return null;
  }
}

async function resample({ width, height, rgba }) {
  if (width * height <= PREVIEW_ABOVE) return null;
  const scale = Math.sqrt(PREVIEW_PIXELS / (width * height));
  const size = { resizeWidth: Math.max(1, Math.round(width * scale)), resizeHeight: Math.max(1, Math.round(height * scale)) };
  const pixels = new ImageData(new Uint8ClampedArray(rgba.buffer, rgba.byteOffset, width * height * 4), width, height);
  const bitmap = await createImageBitmap(pixels, { ...size, resizeQuality: 'medium' });
  const canvas = new OffscreenCanvas(size.resizeWidth, size.resizeHeight);
  const context = canvas.getContext('2d');
  context.drawImage(bitmap, 0, 0);
  bitmap.close();
  const data = context.getImageData(0, 0, size.resizeWidth, size.resizeHeight).data;
  return { width: size.resizeWidth, height: size.resizeHeight, rgba: new Uint8Array(data.buffer) };
}

async function openImage(file) {
  if (!file) return;
  forgetImage();
  const opened = page.opened;
  clearError();
  setState('busy');
  status(`Reading ${file.name}…`);
  let image;
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    image = await page.pool.run(() => ({
      task: { kind: 'decode', bytes, limits: page.limits },
      transfer: [bytes.buffer],
    }));
    image.preview = await reducedCopy(image);
  } catch (error) {
    if (error instanceof Cancelled || opened !== page.opened) return;
    status('');
    showError(`${file.name}: ${error.message}`);
    return;
  }
  if (opened !== page.opened) return;
  page.image = { ...image, name: file.name, stem: file.name.replace(/\.[^.]*$/, '') || 'image' };
  resetView(image.width, image.height, page.startZoom);
  page.startZoom = 'fit';
  convert();
}

// A palette file read with the programs' rules; a bad one leaves the
// palette in use, and the results on screen, as they were.
async function openPalette(file) {
  if (!file) return;
  const limits = page.limits;
  const bytes = new Uint8Array(await file.slice(0, limits.paletteFileBytes).arrayBuffer());
  let parsed = page.engine.paletteFromBytes(bytes, file.name);
  if (parsed.image && bytes.length > limits.paletteImageBytes) {
    parsed = { error: `${file.name}: too large for a palette image (over ${limits.paletteImageBytes / 2 ** 20} MiB)` };
  } else if (parsed.image) {
    try {
      const image = decodePng(bytes, { maxPixels: limits.paletteImagePixels, maxSide: limits.maxSide });
      parsed = page.engine.paletteFromPixels(image.rgba, image.width, image.height, file.name);
    } catch (error) {
      parsed = { error: `${file.name}: ${error instanceof DecodeError ? error.message : String(error)}` };
    }
  }
  if (parsed.error) {
    showError(`${parsed.error} (the palette in use is still ${page.palette.name})`);
    return;
  }
  usePalette(addPalette({ name: `${file.name} (${parsed.colours.length} colours)`, colours: parsed.colours }));
  convert();
}

// Palette files by their extension, anything else as an image.
function openDropped(file) {
  if (!file) return;
  if (/\.(gpl|txt|hex)$/i.test(file.name)) openPalette(file);
  else openImage(file);
}

async function openSample() {
  clearError();
  try {
    const response = await fetch('sample.png');
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    openImage(new File([await response.blob()], 'chelsea.png', { type: 'image/png' }));
  } catch (error) {
    showError(`The sample photo could not be fetched: ${error.message}`);
  }
}

// The drop area is the whole page. The highlight counts entries and exits,
// since the pointer crossing into a child leaves its parent first.
function enableDrop() {
  let depth = 0;
  const files = (event) => [...(event.dataTransfer?.types || [])].includes('Files');
  const show = (on) => document.body.classList.toggle('dragging', on);
  document.addEventListener('dragenter', (event) => {
    if (!files(event)) return;
    event.preventDefault();
    depth++;
    show(true);
  });
  document.addEventListener('dragover', (event) => {
    if (!files(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'copy';
  });
  document.addEventListener('dragleave', (event) => {
    if (!files(event)) return;
    depth = Math.max(0, depth - 1);
    if (!depth) show(false);
  });
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    depth = 0;
    show(false);
    openDropped(event.dataTransfer.files[0]);
  });
}

function enablePaste() {
  document.addEventListener('paste', (event) => {
    const file = [...(event.clipboardData?.files || [])].find((f) => f.type.startsWith('image/'));
    if (!file) return;
    event.preventDefault();
    openImage(file);
  });
}

// The smallest module with a SIMD instruction (i8x16.splat, i8x16.popcnt):
// a browser that validates it runs the SIMD core.
const SIMD_PROBE = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0, 65,
                                   0, 253, 15, 253, 98, 11]);

// The SIMD core where the browser has SIMD, the portable one elsewhere;
// core=portable (or simd) in the address asks for one.
function chooseCore() {
  const asked = new URLSearchParams(location.search).get('core');
  const simd = WebAssembly.validate(SIMD_PROBE);
  const core = asked === 'portable' || !simd ? 'portable' : 'simd';
  document.body.dataset.core = core;
  return core === 'simd' ? 'ordered_dither_simd.wasm' : 'ordered_dither.wasm';
}

async function boot() {
  // Everything the page needs is fetched now, once: the workers are made
  // from this copy of their script, and the core is compiled once for all.
  const [wasm, workerSource] = await Promise.all([
    fetch(chooseCore()).then((r) => r.arrayBuffer()),
    fetch('worker.js').then((r) => r.text()),
  ]);
  const module = await WebAssembly.compile(wasm);
  const workerUrl = URL.createObjectURL(new Blob([workerSource], { type: 'text/javascript' }));
  page.engine = await startEngine(module);
  document.body.dataset.kernel = page.engine.kernel();
  page.limits = page.engine.limits();
  page.strategies = page.engine.strategies();
  page.pool = new Pool(workerUrl, module, Math.max(1, navigator.hardwareConcurrency || 4));

  for (const s of page.strategies) {
    const option = new Option(s.summary ? `${s.label}: ${s.summary}` : `${s.label} (${s.name})`, s.label);
    $('strategy').add(option);
  }
  addPalette({ name: 'The fixed 16 colours', slug: 'fixed', fixed: true, colours: page.engine.defaultColours() });
  for (const { name, file, text } of BUILT_IN_PALETTES) {
    const parsed = page.engine.paletteFromBytes(new TextEncoder().encode(text), file);
    if (parsed.colours) addPalette({ name: `${name} (${parsed.colours.length} colours)`, slug: file.replace(/\.gpl$/, ''),
                                     colours: parsed.colours });
  }

  const settings = readSettings(page.strategies.map((s) => s.label));
  let palette = page.palettes.findIndex((p) => p.slug === settings.palette);
  if (settings.colours) {
    try {
      page.engine.palette({ colours: settings.colours });
      palette = addPalette({ name: `From the link (${settings.colours.length} colours)`, colours: settings.colours });
    } catch (error) {
      showError(`The link's palette: ${error.message}`);
    }
  }
  usePalette(Math.max(0, palette));
  $('strategy').value = settings.strategy;
  $('wipe').checked = settings.wipe;
  page.startZoom = settings.zoom;
  showSummary();

  // Emptied after each file, so that choosing the same file again reads it again.
  $('image').addEventListener('change', (event) => {
    openImage(event.target.files[0]);
    event.target.value = '';
  });
  document.querySelector('input[name="palette"]').addEventListener('change', (event) => {
    openPalette(event.target.files[0]);
    event.target.value = '';
  });
  $('palette-choice').addEventListener('change', (event) => {
    usePalette(Number(event.target.value));
    convert();
  });
  $('strategy').addEventListener('change', () => convert());
  $('wipe').addEventListener('change', () => convert());
  $('sample').addEventListener('click', openSample);
  $('cancel').addEventListener('click', cancel);
  $('resume').addEventListener('click', () => convert());
  $('zoom').addEventListener('input', (event) => zoomFromSlider(event.target.value));
  $('fit').addEventListener('click', fitView);
  $('actual').addEventListener('click', () => zoomTo(1));
  let saving = 0;
  onViewChange(() => {
    clearTimeout(saving);
    saving = setTimeout(saveSettings, 300);
  });
  new ResizeObserver(() => page.image && applyView()).observe($('panels'));
  enableDrop();
  enablePaste();
  if (!$('message').hidden) return;
  setState('idle');
  status('Open, drop or paste an image, or try the sample photo.');
}

boot().catch((error) => showError(`The page could not start: ${error.message}`));
