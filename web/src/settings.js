// The view in the page's address, so that it can be shared or bookmarked:
// ?strategy=2b&palette=pico-8&zoom=2&wipe=1, with colours=RRGGBB-RRGGBB-…
// in place of palette= for the colours of a palette file. Other parameters
// are left as they are.
const COLOURS = /^[0-9a-f]{6}(-[0-9a-f]{6})*$/i;

export function readSettings(labels) {
  const query = new URLSearchParams(location.search);
  const zoom = Number(query.get('zoom'));
  const colours = query.get('colours') || '';
  return {
    strategy: labels.includes(query.get('strategy')) ? query.get('strategy') : 'all',
    wipe: query.get('wipe') === '1',
    palette: query.get('palette') || 'fixed',
    colours: COLOURS.test(colours) ? colours.split('-').map((c) => parseInt(c, 16)) : null,
    zoom: zoom > 0 ? zoom : 'fit',
  };
}

export function writeSettings({ strategy, wipe, palette, zoom }) {
  const query = new URLSearchParams(location.search);
  const put = (name, value) => (value === null ? query.delete(name) : query.set(name, value));
  put('strategy', strategy === 'all' ? null : strategy);
  put('wipe', wipe && strategy !== 'all' ? '1' : null);
  put('palette', palette.slug && palette.slug !== 'fixed' ? palette.slug : null);
  const hex = (c) => c.toString(16).padStart(6, '0');
  put('colours', palette.slug ? null : palette.colours.map(hex).join('-'));
  put('zoom', zoom === 'fit' ? null : String(zoom));
  const search = query.toString();
  history.replaceState(null, '', location.pathname + (search ? `?${search}` : ''));
}
