// The page: an image in, every requested strategy's result out, beside the
// original. State shows on document.body.dataset.state: "busy" while work
// runs, "done" when every requested result is ready (its download link
// too), "cancelled" after Cancel, "error" after a failure, whose message
// stands in the role="alert" element.
//
// Memory follows the picture: the source is held once, each result as one
// byte a pixel, each worker gets only the rows it dithers, panels are drawn
// at the size they are shown (render.js), and opening another image lets
// everything of the last one go, the workers' memory too.
import { DecodeError, decodePng } from './decode.js';
import { startEngine } from './engine.js';
import { Cancelled, Pool } from './pool.js';
import { BUILT_IN_PALETTES } from './palettes.js';
import { indexedPicture, rgbaPicture } from './render.js';
import { readSettings, writeSettings } from './settings.js';
import { applyView, attachView, attachWipe, centre, fitView, onViewChange, redraw, resetView, zoomFromSlider,
         zoomSetting, zoomTo } from './view.js';
import { storedZip } from './zip.js';

const $ = (id) => document.getElementById(id);

// Above this many pixels a reduced copy of about PREVIEW_PIXELS is dithered
// first, so that every panel shows something within a second or two.
const PREVIEW_ABOVE = 1_500_000;
const PREVIEW_PIXELS = 250_000;
// Finished results kept for other views of the open image, beyond those
// on screen (each one byte a source pixel).
const KEPT_RESULTS = 9;
// A worker's memory past this is given back after its task, at the cost of
// a fresh start (and fresh palette tables) for its next one.
const WORKER_HEAP = 24 * 2 ** 20;
// The longest side of the averaged copy of a result that panels zoomed far
// out show.
const REDUCED_SIDE = 768;

const page = {
  engine: null,
  pool: null,
  limits: null,
  strategies: [],
  palettes: [],      // { name, slug, fixed, colours } or { name, auto: true }
  palette: null,     // the one chosen
  image: null,       // { name, stem, width, height, rgba, exact, preview }
  opened: 0,         // bumped by every new image; older work is dropped
  request: 0,        // bumped by every new view of the image
  jobs: new Map(),   // the open image's results, finished or under way, by key
  sources: new Map(), // the open image averaged over blocks, by pixel size
  autos: new Map(),  // colours chosen from the open image, by setting
  current: null,     // { request, jobs, started } of the view on screen
  zipUrl: null,
  start: null,       // the address's zoom and spot, for the first image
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

// ---- Settings ----------------------------------------------------------------

// What a result depends on besides its strategy and image.
function variant() {
  const palette = page.palette;
  const auto = palette.auto ? autoCount() : 0;
  return { palette, auto, transparency: $('transparency').checked, pixel: Number($('pixel-size').value) };
}

function autoCount() {
  const n = Math.round(Number($('auto-count').value));
  return n >= 2 && n <= 256 ? n : 16;
}

const paletteKey = (palette) => (palette.auto ? 'auto' : palette.fixed ? 'fixed' : palette.colours.join(','));
const variantKey = (v) => `${paletteKey(v.palette)}:${v.auto}|t${v.transparency ? 1 : 0}|s${v.pixel}`;
const jobKey = (kind, v, strategy) => `${kind}|${variantKey(v)}|${strategy.label}`;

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
  const link = $('palette-download');
  if (link.href) URL.revokeObjectURL(link.href);
  link.removeAttribute('href');
  link.hidden = !colours.length;
  if (!colours.length) return;
  const name = page.palette.auto ? `${page.image?.stem || 'picture'}-auto-${colours.length}` : page.palette.name;
  const lines = colours.map((c) => {
    const [r, g, b] = [(c >>> 16) & 255, (c >>> 8) & 255, c & 255];
    return `${String(r).padStart(3)} ${String(g).padStart(3)} ${String(b).padStart(3)} ${hex(c)}`;
  });
  const text = `GIMP Palette\nName: ${name.replace(/[\r\n]/g, ' ')}\nColumns: 8\n${lines.join('\n')}\n`;
  link.href = URL.createObjectURL(new Blob([text], { type: 'text/plain' }));
  link.download = `${name.replace(/[^\w.-]+/g, '-').replace(/^-+|-+$/g, '') || 'palette'}.gpl`;
}

// A palette equal to one on the list is that one: loading a file twice
// picks its entry again.
function addPalette(palette) {
  const key = paletteKey(palette);
  let index = page.palettes.findIndex((p) => paletteKey(p) === key);
  if (index < 0) {
    page.palettes.push(palette);
    index = page.palettes.length - 1;
    const option = new Option(palette.name, String(index));
    if (palette.slug) option.dataset.slug = palette.slug;
    $('palette-choice').add(option);
  }
  return index;
}

function usePalette(index) {
  $('palette-choice').value = String(index);
  page.palette = page.palettes[index];
  $('auto-box').hidden = !page.palette.auto;
  showSwatches(page.palette.auto ? knownAuto() || [] : page.palette.colours);
}

// The colours chosen from the open image for the settings on screen, once
// they are known.
function knownAuto() {
  const v = variant();
  return page.autos.get(autoKey(v))?.colours || null;
}

function saveSettings() {
  const v = variant();
  writeSettings({
    strategy: $('strategy').value,
    wipe: $('wipe').checked,
    palette: v.palette,
    auto: v.auto,
    transparency: v.transparency,
    pixel: v.pixel,
    zoom: page.image ? zoomSetting() : page.start?.zoom || 'fit',
    at: page.image ? centre() : page.start?.at,
  });
}

// ---- Panels ------------------------------------------------------------------

let panelCount = 0;

function makePanel(label, summary, canvasName) {
  const panel = $('panel-template').content.firstElementChild.cloneNode(true);
  panel.querySelector('.label').textContent = label;
  panel.querySelector('.summary').textContent = summary;
  panel.setAttribute('aria-label', label === 'original' ? 'The original' : `The result of ${label}`);
  const canvas = panel.querySelector('canvas');
  canvas.setAttribute('aria-label', canvasName);
  const view = panel.querySelector('.view');
  view.setAttribute('aria-label', `${label}: drag or use the arrow keys to pan, + and − to zoom`);
  view.id = `view-${++panelCount}`;
  attachView(view);
  return panel;
}

function originalPicture() {
  const { rgba, width, height, preview } = page.image;
  const picture = rgbaPicture(rgba, width, height);
  if (preview) {
    picture.reduced = rgbaPicture(preview.rgba, preview.width, preview.height);
    picture.reduced.factor = width / preview.width;
  }
  return picture;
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
    // Focus stays with the picture compared, not the top of the page.
    $('panels').querySelector('.wipe-control input')?.focus();
  });
  if (wipe) {
    // The original under the result, which the divider uncovers; each side
    // says what it shows.
    const view = panel.querySelector('.view');
    const result = view.querySelector('canvas');
    const original = document.createElement('canvas');
    original.setAttribute('role', 'img');
    original.setAttribute('aria-label', `the original, ${image.name}`);
    original.picture = originalPicture();
    const layer = Object.assign(document.createElement('div'), { className: 'wipe-layer' });
    const handle = Object.assign(document.createElement('div'), { className: 'wipe-handle' });
    const left = Object.assign(document.createElement('span'), { className: 'wipe-side left', textContent: '◀ original' });
    const right = Object.assign(document.createElement('span'), { className: 'wipe-side right',
                                                                 textContent: `${strategy.label} ▶` });
    layer.append(result);
    view.prepend(original);
    view.insertBefore(layer, original.nextSibling);
    view.insertBefore(handle, layer.nextSibling);
    view.append(left, right);
    const label = Object.assign(document.createElement('label'), { className: 'wipe-control',
                                                                  textContent: 'Original ◀ wipe ▶ result' });
    const slider = Object.assign(document.createElement('input'), { type: 'range', min: 0, max: 100, value: 50 });
    slider.setAttribute('aria-label', `Wipe: the original left of the divider, ${strategy.label} right of it`);
    label.append(slider);
    panel.append(label);
    attachWipe(view, layer, handle, slider);
  }
  return panel;
}

function resultCanvas(panel) {
  return panel.querySelector('.wipe-layer canvas, .view > canvas');
}

// What a panel shows: its whole result when there is one, else the
// preview of the reduced copy, else nothing yet.
function showJob(panel, full, preview) {
  const canvas = resultCanvas(panel);
  const picture = full.picture || (preview?.state === 'done' ? preview.picture : null);
  if (canvas.picture !== picture) {
    canvas.picture = picture;
    redraw(panel.querySelector('.view'));
  }
  if (!full.picture && picture) panel.dataset.preview = '';
  else delete panel.dataset.preview;
  if (full.picture) panel.dataset.shown = '';
  const bar = panel.querySelector('progress');
  bar.max = full.source.height;
  bar.value = full.rowsDone;
  bar.setAttribute('aria-label', `Progress of ${full.strategy.label}`);
  bar.classList.toggle('finished', full.state !== 'running');
  panel.querySelector('.failure').textContent =
    full.state === 'failed' ? full.error : full.state === 'cancelled' ? 'Cancelled' : '';
  if (full.state === 'failed') panel.dataset.error = full.error;
  else delete panel.dataset.error;
  const link = panel.querySelector('.download');
  if (full.state === 'done') {
    link.href = full.url;
    link.download = `${page.image.stem}-${full.strategy.label}.png`;
  } else {
    link.removeAttribute('href');
  }
}

// ---- Work ----------------------------------------------------------------------

// Blocks of rows for the workers, one each, so that a whole strategy is
// done before the next starts and results arrive one after another; a
// large block lets more pixels share each colour's plan.
function rowBlocks(height, workers) {
  const count = Math.min(height, workers);
  const blocks = [];
  for (let i = 0; i < count; i++) {
    const first = Math.floor((height * i) / count);
    blocks.push({ first, count: Math.floor((height * (i + 1)) / count) - first });
  }
  return blocks;
}

const autoKey = (v) => `${v.auto}|t${v.transparency ? 1 : 0}|s${v.pixel}`;

// The pixels the strategies dither for a pixel size: the image itself, or
// the image averaged over blocks by the core.
function workSource(v) {
  if (v.pixel <= 1) return Promise.resolve(page.image);
  let found = page.sources.get(v.pixel);
  if (!found) {
    const { rgba, width, height } = page.image;
    found = page.pool.run(() => {
      const copy = rgba.slice();
      return { task: { kind: 'pixelate', rgba: copy, width, height, size: v.pixel }, transfer: [copy.buffer] };
    }, { first: true, fresh: true, tag: { key: `pixel|${v.pixel}` } });
    page.sources.set(v.pixel, found);
    found.catch(() => page.sources.delete(v.pixel));
  }
  return found;
}

// The colours of a result: the fixed ones, the palette's, or those the
// core chooses from the (averaged) picture, as -p auto:N.
function resultColours(v) {
  if (!v.palette.auto) return Promise.resolve({ colours: v.palette.colours, description: v.palette.fixed
    ? { fixed: true } : { colours: v.palette.colours } });
  const key = autoKey(v);
  let found = page.autos.get(key);
  if (!found) {
    found = { promise: null, colours: null };
    found.promise = workSource(v).then((source) => page.pool.run(() => {
      const copy = source.rgba.slice();
      return { task: { kind: 'auto-palette', rgba: copy, width: source.width, height: source.height, n: v.auto,
                       transparency: v.transparency }, transfer: [copy.buffer] };
    }, { first: true, fresh: true, tag: { key: `auto|${key}` } })).then(({ colours }) => {
      found.colours = colours;
      if (page.palette.auto && autoKey(variant()) === key) showSwatches(colours);
      return { colours, description: { colours } };
    });
    found.promise.catch(() => page.autos.get(key) === found && page.autos.delete(key));
    page.autos.set(key, found);
  }
  return found.promise;
}

// Buffers that carried blocks to the workers and came back, for the next
// blocks, so that the work makes no garbage the size of the picture.
let spares = [];

function spare(bytes) {
  const at = spares.findIndex((b) => b.byteLength >= bytes && b.byteLength <= 2 * bytes);
  return at < 0 ? new ArrayBuffer(bytes) : spares.splice(at, 1)[0];
}

function recycle(buffer) {
  if (!buffer || !buffer.byteLength) return;
  spares.push(buffer);
  if (spares.length > 2 * page.pool.size) spares.shift();
}

// The result of one strategy in one variant, on the image or on its reduced
// copy: the one already made or under way, or a new one.
function job(kind, strategy, v) {
  const key = jobKey(kind, v, strategy);
  let found = page.jobs.get(key);
  if (found) {
    // The most recently used last, for keepResults.
    page.jobs.delete(key);
    page.jobs.set(key, found);
    return found;
  }
  const image = page.image;
  // The reduced copy is previewed at full resolution of its own, its pixel
  // size notwithstanding.
  const height = kind === 'preview' ? image.preview.height : Math.ceil(image.height / v.pixel);
  found = { key, kind, strategy, variant: v, opened: page.opened, rowsDone: 0, state: 'running', panel: null,
            source: { height } };
  page.jobs.set(key, found);
  found.done = runJob(found);
  return found;
}

async function runJob(job) {
  const pool = page.pool;
  const v = job.variant;
  try {
    const [source, { colours, description }] = await Promise.all([
      job.kind === 'preview' ? page.image.preview : workSource(v), resultColours(v)]);
    const { width, height, rgba } = source;
    job.source = source;
    const indices = new Uint8Array(width * height);
    const blocks = rowBlocks(height, pool.size);
    const most = Math.max(...blocks.map((b) => b.count)) * width;
    await Promise.all(
      blocks.map(async (block) => {
        const make = () => {
          const size = block.count * width;
          const part = new Uint8Array(spare(most * 4), 0, size * 4);
          part.set(rgba.subarray(block.first * width * 4, (block.first + block.count) * width * 4));
          const out = new Uint8Array(spare(most), 0, size);
          const task = { kind: 'dither', strategy: job.strategy.number, palette: description, rgba: part, out, width,
                         rows: block.count, originY: block.first, transparency: v.transparency };
          return { task, transfer: [part.buffer, out.buffer] };
        };
        const result = await pool.run(make, { tag: job });
        indices.set(result.indices, block.first * width);
        recycle(result.indices.buffer);
        recycle(result.spare.buffer);
        job.rowsDone += block.count;
        if (job.kind === 'full') progressOf(job);
      }),
    );
    // Shown whole at once, before its download is encoded: results appear
    // one after another as their strategies finish. A pixel size shows
    // each averaged pixel as a block of the image's.
    job.picture = indexedPicture(indices, width, height, colours, v.transparency ? colours.length : -1);
    if (job.kind === 'full' && v.pixel > 1) job.picture.scale = 1 / v.pixel;
    if (job.kind === 'full') refreshPanel(job);
    if (job.kind === 'full') {
      // A copy goes to the encoder: the panel keeps drawing from its own.
      const copy = indices.slice();
      const reduce = Math.ceil(Math.max(width, height) / REDUCED_SIDE);
      const { bytes, crc, reduced } = await pool.run(() => ({
        task: { kind: 'encode', indices: copy, width, height, colours, transparency: v.transparency, reduce },
        transfer: [copy.buffer],
      }), { tag: job, first: true, fresh: true });
      if (reduced) {
        job.picture.reduced = rgbaPicture(reduced.rgba, reduced.width, reduced.height);
        job.picture.reduced.factor = reduce;
        if (job.picture.scale) job.picture.reduced.scale = job.picture.scale / reduce;
        const index = page.current ? page.current.jobs.indexOf(job) : -1;
        if (index >= 0) redraw(page.current.panels[index].querySelector('.view'));
      }
      job.blob = new Blob([bytes], { type: 'image/png' });
      job.crc = crc;
      job.url = URL.createObjectURL(job.blob);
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
  refreshPanel(job);
  showProgress();
  return job;
}

// The panel that shows this job's strategy now, redrawn.
function refreshPanel(job) {
  const current = page.current;
  if (!current) return;
  const index = current.jobs.findIndex((j) => j.strategy === job.strategy && variantKey(j.variant) === variantKey(job.variant));
  if (index < 0) return;
  const full = current.jobs[index];
  showJob(current.panels[index], full, current.previews[index]);
}

function progressOf(job) {
  const current = page.current;
  const index = current ? current.jobs.indexOf(job) : -1;
  if (index >= 0) current.panels[index].querySelector('progress').value = job.rowsDone;
  showProgress();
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
// still has to go, from the results finished so far.
function showProgress() {
  const current = page.current;
  if (!current || current.request !== page.request || current.finished) return;
  const { jobs, started } = current;
  const finished = jobs.filter((j) => j.state !== 'running').length;
  const rows = jobs.reduce((n, j) => n + (j.state === 'running' ? Math.min(j.rowsDone, j.source.height) : j.source.height), 0);
  const total = jobs.reduce((n, j) => n + j.source.height, 0);
  const fraction = rows / total;
  const bar = $('overall');
  bar.value = fraction;
  const elapsed = (performance.now() - started) / 1000;
  let left = '';
  if (elapsed > 1.5 && fraction > 0.05 && fraction < 1) {
    const seconds = Math.round((elapsed * (1 - fraction)) / fraction);
    if (seconds >= 2) left = seconds < 90 ? ` · about ${seconds} s left` : ` · about ${Math.round(seconds / 60)} min left`;
  }
  const preview = current.panels.some((p) => p.dataset.preview !== undefined) ? ' (previews of a reduced copy show meanwhile)' : '';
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
    original.querySelector('canvas').picture = originalPicture();
    list.push(original);
  }
  const made = strategies.map((s) => resultPanel(s, wipe));
  panels.replaceChildren(...list, ...made);
  applyView();
  return made;
}

// Drops finished results of other views beyond KEPT_RESULTS, the least
// recently used first.
function keepResults(inUse) {
  const spare = [...page.jobs.values()].filter((j) => j.kind === 'full' && j.state === 'done' && !inUse.has(j));
  for (const j of spare.slice(0, Math.max(0, spare.length - KEPT_RESULTS))) {
    URL.revokeObjectURL(j.url);
    page.jobs.delete(j.key);
  }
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
  const v = variant();
  if (v.palette.auto) showSwatches(knownAuto() || []);
  const strategies = requestedStrategies();
  const keep = new Set(strategies.flatMap((s) => [jobKey('full', v, s), jobKey('preview', v, s)]));
  if (v.pixel > 1) keep.add(`pixel|${v.pixel}`);
  if (v.palette.auto) keep.add(`auto|${autoKey(v)}`);
  page.pool.cancel((tag) => !tag || !keep.has(tag.key));
  const panels = layout(strategies);

  // Previews first, so that they run before the full work in the queue.
  const previews = strategies.map((s) =>
    image.preview && page.jobs.get(jobKey('full', v, s))?.state !== 'done' ? job('preview', s, v) : null,
  );
  const fulls = strategies.map((s) => job('full', s, v));
  keepResults(new Set(fulls));
  const kept = fulls.every((j) => j.state === 'done');
  page.current = { request, jobs: fulls, previews, panels, started: performance.now() };
  strategies.forEach((s, i) => showJob(panels[i], fulls[i], previews[i]));
  setState('busy');
  showBusy(!kept);
  $('download-all').hidden = true;
  showProgress();

  await Promise.all(fulls.map((j) => j.done));
  if (request !== page.request) return;
  spares = [];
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
  const note = image.exact ? '' : ' (decoded by the browser)';
  status(`${fulls.length} of ${fulls.length} done ${kept ? '(kept from before)' : `in ${seconds} s`}${note}`);
  offerZip(fulls);
  setState('done');
}

// Every result on screen in one archive.
function offerZip(jobs) {
  if (page.zipUrl) URL.revokeObjectURL(page.zipUrl);
  page.zipUrl = null;
  const link = $('download-all');
  if (jobs.length < 2) return;
  const files = jobs.map((j) => ({ name: `${page.image.stem}-${j.strategy.label}.png`, blob: j.blob, crc: j.crc }));
  page.zipUrl = URL.createObjectURL(storedZip(files));
  link.href = page.zipUrl;
  link.download = `${page.image.stem}-all.zip`;
  link.hidden = false;
}

// Stops the work on screen; true when there was some.
function stopWork() {
  if (!page.current || page.current.finished) return false;
  page.request++;
  page.current.finished = true;
  page.pool.cancel();
  return true;
}

function cancel() {
  if (!stopWork()) return;
  const { jobs } = page.current;
  const finished = jobs.filter((j) => j.state === 'done').length;
  showBusy(false);
  $('resume').hidden = false;
  status(`Cancelled with ${finished} of ${jobs.length} done; Continue makes the rest`);
  setState('cancelled');
}

// Everything of the open image goes: its results, their links, its panels,
// and the memory its work made the workers grow to.
function forgetImage() {
  page.opened++;
  page.request++;
  page.pool.restart();
  for (const j of page.jobs.values()) if (j.url) URL.revokeObjectURL(j.url);
  page.jobs.clear();
  page.sources.clear();
  page.autos.clear();
  spares = [];
  page.current = null;
  offerZip([]);
  $('download-all').hidden = true;
  $('panels').replaceChildren();
  page.image = null;
  showBusy(false);
  $('resume').hidden = true;
}

async function openImage(file) {
  if (!file) return;
  // The work on screen stops at once; its results stay until the new
  // image is read, and stay for good if it cannot be.
  const stopped = stopWork();
  const opened = ++page.opened;
  clearError();
  setState('busy');
  status(`Reading ${file.name}…`);
  let image;
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    if (opened !== page.opened) return;
    image = await page.pool.run(() => ({
      task: { kind: 'decode', bytes, limits: page.limits, previewAbove: PREVIEW_ABOVE, previewPixels: PREVIEW_PIXELS },
      transfer: [bytes.buffer],
    }), { first: true, fresh: true, tag: { key: 'decode' } });
  } catch (error) {
    if (error instanceof Cancelled || opened !== page.opened) return;
    showError(`${file.name}: ${error.message}`);
    if (page.image) {
      status(stopped ? 'Stopped; Continue makes the rest of the results on screen' : 'The results on screen are kept');
      $('resume').hidden = !stopped;
      showBusy(false);
      if (stopped) for (const [i, j] of (page.current?.jobs || []).entries())
        if (j.state === 'running') page.current.panels[i].querySelector('.failure').textContent = 'Cancelled';
    } else {
      status('');
    }
    return;
  }
  if (opened !== page.opened) return;
  forgetImage();
  page.image = { ...image, name: file.name, stem: file.name.replace(/\.[^.]*$/, '') || 'image' };
  resetView(image.width, image.height, page.start?.zoom || 'fit', page.start?.at);
  page.start = null;
  convert();
}

// Colours typed or pasted as a list: "#1a1c2c, #5d275d", with or without
// "#", split by commas, spaces or lines. Read by the programs' own parser as
// a .hex list, one colour a line, so that its rules and messages apply.
function colourList(text) {
  const items = text.split(/[\s,;]+/).filter(Boolean);
  if (!items.length) return null;
  if (!items.every((item) => /^#?[0-9a-f]+$/i.test(item))) return null;
  return items.map((item) => item.replace(/^#?/, '#')).join('\n') + '\n';
}

// A palette file read with the programs' rules; a bad one leaves the
// palette in use, and the results on screen, as they were. A file the
// programs do not read that holds a list of colours is read as one, and
// the page says so.
async function openPalette(file) {
  if (!file) return;
  const limits = page.limits;
  const bytes = new Uint8Array(await file.slice(0, limits.paletteFileBytes).arrayBuffer());
  let parsed = page.engine.paletteFromBytes(bytes, file.name);
  let note = '';
  if (parsed.image && bytes.length > limits.paletteImageBytes) {
    parsed = { error: `${file.name}: too large for a palette image (over ${limits.paletteImageBytes / 2 ** 20} MiB)` };
  } else if (parsed.image) {
    try {
      const image = decodePng(bytes, { maxPixels: limits.paletteImagePixels, maxSide: limits.maxSide });
      parsed = page.engine.paletteFromPixels(image.rgba, image.width, image.height, file.name);
    } catch (error) {
      parsed = { error: `${file.name}: ${error instanceof DecodeError ? error.message : String(error)}` };
    }
  } else if (parsed.error) {
    const list = colourList(new TextDecoder().decode(bytes));
    const asList = list && /[,;\s]/.test(new TextDecoder().decode(bytes).trim()) ? page.engine.paletteFromBytes(
      new TextEncoder().encode(list), file.name.replace(/(\.[^.]*)?$/, '.hex')) : null;
    if (asList?.colours) {
      parsed = asList;
      note = ' (read as a list of colours)';
    }
  }
  if (parsed.error) {
    showError(`${parsed.error} (the palette in use is still ${page.palette.name})`);
    return;
  }
  usePalette(addPalette({ name: `${file.name} (${parsed.colours.length} colours)${note}`, colours: parsed.colours }));
  convert();
}

// The colours typed in the page's own field.
function useTypedColours() {
  const text = $('colours-text').value;
  const list = colourList(text);
  const parsed = list
    ? page.engine.paletteFromBytes(new TextEncoder().encode(list), 'the colours typed')
    : { error: 'the colours typed: expected colours as RRGGBB or #RRGGBB, separated by commas, spaces or lines' };
  if (parsed.error) {
    showError(`${parsed.error.replace(/: line (\d+):/, (_, n) => `: colour ${n}:`)} (the palette in use is still ${page.palette.name})`);
    return;
  }
  usePalette(addPalette({ name: `Typed (${parsed.colours.length} colours)`, colours: parsed.colours }));
  clearError();
  if (page.image) convert();
}

// The text palette formats by their extension, from the core's table once
// it is loaded (a PNG is taken for a picture); none before.
let PALETTE_FILE = /^$/;

// Palette files by their extension, anything else as an image.
function openDropped(file) {
  if (!file) return;
  if (PALETTE_FILE.test(file.name)) openPalette(file);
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

// An image pasted opens; a palette file, or text that lists colours, is
// used as the palette; anything else is said to be neither. Text pasted
// into a field of the page stays there.
function enablePaste() {
  document.addEventListener('paste', (event) => {
    const files = [...(event.clipboardData?.files || [])];
    const image = files.find((f) => f.type.startsWith('image/') && !PALETTE_FILE.test(f.name));
    const palette = files.find((f) => PALETTE_FILE.test(f.name));
    const target = event.target;
    if (!files.length && target instanceof HTMLElement && target.closest('textarea, input')) return;
    event.preventDefault();
    if (image) return openImage(image);
    if (palette) return openPalette(palette);
    const text = event.clipboardData?.getData('text/plain') || '';
    if (text.trim()) {
      $('colours-text').value = text.trim();
      $('colours-box').open = true;
      return useTypedColours();
    }
    showError('The clipboard holds no image, palette file or list of colours');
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

// A change of a setting that a result depends on: the work for the old
// one stops, the new one starts.
function settingChanged() {
  saveSettings();
  if (page.image) convert();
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
  const extensions = page.engine.paletteExtensions();
  document.querySelector('input[name=palette]').accept = extensions;
  const textFormats = extensions.split(',').filter((e) => e !== '.png').map((e) => e.slice(1));
  PALETTE_FILE = new RegExp(`\\.(${textFormats.join('|')})$`, 'i');
  page.pool = new Pool(workerUrl, module, Math.max(1, navigator.hardwareConcurrency || 4), WORKER_HEAP);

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
  const autoIndex = addPalette({ name: 'From the picture (as -p auto:N)', slug: 'auto', auto: true });

  const { settings, refused } = readSettings(page.strategies.map((s) => s.label),
                                             page.palettes.filter((p) => p.slug && !p.auto).map((p) => p.slug));
  let palette = page.palettes.findIndex((p) => p.slug === settings.palette);
  const problems = refused.length ? [`the link's settings the page cannot use: ${refused.join(', ')}`] : [];
  if (settings.colours) {
    try {
      page.engine.palette({ colours: settings.colours });
      palette = addPalette({ name: `From the link (${settings.colours.length} colours)`, colours: settings.colours });
    } catch (error) {
      problems.push(`the link's palette: ${error.message}`);
    }
  }
  if (settings.auto) {
    palette = autoIndex;
    $('auto-count').value = String(settings.auto);
  }
  $('transparency').checked = settings.transparency;
  $('pixel-size').value = String(settings.pixel);
  if (!page.engine.canPixelate()) {
    $('pixel-size').value = '1';
    $('pixel-size').disabled = true;
  }
  usePalette(Math.max(0, palette));
  $('strategy').value = settings.strategy;
  $('wipe').checked = settings.wipe;
  page.start = { zoom: settings.zoom, at: settings.at };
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
    settingChanged();
  });
  $('auto-count').addEventListener('change', () => {
    $('auto-count').value = String(autoCount());
    settingChanged();
  });
  $('transparency').addEventListener('change', settingChanged);
  $('pixel-size').addEventListener('change', settingChanged);
  $('use-colours').addEventListener('click', useTypedColours);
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
  if (problems.length) {
    showError(problems.join('; '));
    return;
  }
  setState('idle');
  status('Open, drop or paste an image, or try the sample photo.');
}

boot().catch((error) => showError(`The page could not start: ${error.message}`));
