// The view in the page's address, so that it can be shared or bookmarked:
// ?strategy=2b&palette=pico-8&zoom=2&x=640&y=400&wipe=1, with
// palette=auto:N for N colours from the picture, colours=RRGGBB-RRGGBB-…
// for the colours of a palette file, transparency=1 and pixel=N. A setting
// the page cannot use is reported, never dropped in silence; parameters of
// other names are left as they are (core= picks the form of the core).
const COLOURS = /^[0-9a-f]{6}(-[0-9a-f]{6})*$/i;
export const PIXEL_SIZES = [1, 2, 3, 4, 6, 8];
const OURS = ['strategy', 'wipe', 'palette', 'colours', 'zoom', 'x', 'y', 'transparency', 'pixel'];
const LEFT_ALONE = ['core'];

// { settings, refused: ['name=value', …] } for the labels and palette
// slugs the page has.
export function readSettings(labels, slugs) {
  const query = new URLSearchParams(location.search);
  const refused = [];
  const take = (name, valid, fallback, convert = (v) => v) => {
    if (!query.has(name)) return fallback;
    const value = query.get(name);
    if (valid(value)) return convert(value);
    refused.push(`${name}=${value}`);
    return fallback;
  };
  const whole = (low, high) => (v) => /^\d+$/.test(v) && Number(v) >= low && Number(v) <= high;
  const settings = {
    strategy: take('strategy', (v) => v === 'all' || labels.includes(v), 'all'),
    wipe: take('wipe', (v) => v === '0' || v === '1', false, (v) => v === '1'),
    palette: 'fixed',
    auto: null,
    colours: take('colours', (v) => COLOURS.test(v), null, (v) => v.split('-').map((c) => parseInt(c, 16))),
    zoom: take('zoom', (v) => v === 'fit' || Number(v) > 0, 'fit', (v) => (v === 'fit' ? 'fit' : Number(v))),
    at: null,
    transparency: take('transparency', (v) => v === '0' || v === '1', false, (v) => v === '1'),
    pixel: take('pixel', (v) => PIXEL_SIZES.includes(Number(v)), 1, Number),
  };
  if (query.has('palette')) {
    const value = query.get('palette');
    const auto = /^auto:(\d+)$/.exec(value);
    if (auto && whole(2, 256)(auto[1])) settings.auto = Number(auto[1]);
    else if (slugs.includes(value)) settings.palette = value;
    else refused.push(`palette=${value}`);
  }
  const x = take('x', whole(0, 1e6), null, Number);
  const y = take('y', whole(0, 1e6), null, Number);
  if (x !== null && y !== null) settings.at = { x, y };
  else if ((x === null) !== (y === null)) refused.push(x === null ? 'y without x' : 'x without y');
  for (const name of query.keys())
    if (!OURS.includes(name) && !LEFT_ALONE.includes(name) && !refused.includes(name)) refused.push(name);
  return { settings, refused };
}

export function writeSettings({ strategy, wipe, palette, auto, zoom, at, transparency, pixel }) {
  const query = new URLSearchParams(location.search);
  const put = (name, value) => (value === null ? query.delete(name) : query.set(name, value));
  put('strategy', strategy === 'all' ? null : strategy);
  put('wipe', wipe && strategy !== 'all' ? '1' : null);
  const hex = (c) => c.toString(16).padStart(6, '0');
  if (palette.auto) {
    put('palette', `auto:${auto}`);
    put('colours', null);
  } else {
    put('palette', palette.slug && palette.slug !== 'fixed' ? palette.slug : null);
    put('colours', palette.slug ? null : palette.colours.map(hex).join('-'));
  }
  put('zoom', zoom === 'fit' ? null : String(zoom));
  put('x', zoom === 'fit' || !at ? null : String(at.x));
  put('y', zoom === 'fit' || !at ? null : String(at.y));
  put('transparency', transparency ? '1' : null);
  put('pixel', pixel > 1 ? String(pixel) : null);
  const search = query.toString();
  history.replaceState(null, '', location.pathname + (search ? `?${search}` : ''));
}
