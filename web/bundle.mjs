// Bundles the page into one folder that any static server can serve:
//   node bundle.mjs WASM_DIR OUT_DIR
// WASM_DIR holds ordered_dither.mjs and the two cores, ordered_dither.wasm and
// ordered_dither_simd.wasm, from web/wasm.
import { build } from 'esbuild';
import { copyFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const [wasmDir, outDir] = process.argv.slice(2);
if (!wasmDir || !outDir) {
  console.error('usage: node bundle.mjs WASM_DIR OUT_DIR');
  process.exit(2);
}
const here = dirname(fileURLToPath(import.meta.url));
mkdirSync(outDir, { recursive: true });

const common = {
  bundle: true,
  format: 'esm',
  platform: 'browser',
  target: ['chrome100', 'firefox110', 'safari16'],
  minify: true,
  legalComments: 'eof',
  logLevel: 'warning',
  alias: { 'ordered-dither-wasm': join(wasmDir, 'ordered_dither.mjs') },
  loader: { '.gpl': 'text' },
  // pngjs's browser build asks for these; the page never takes those paths.
  define: { global: 'globalThis' },
};
await Promise.all([
  build({ ...common, entryPoints: [join(here, 'src/main.js')], outfile: join(outDir, 'app.js') }),
  build({ ...common, entryPoints: [join(here, 'src/worker.js')], outfile: join(outDir, 'worker.js') }),
]);
for (const file of ['index.html', 'style.css', 'favicon.svg']) copyFileSync(join(here, file), join(outDir, file));
// What "Try the sample photo" opens.
copyFileSync(join(here, '../samples/chelsea.png'), join(outDir, 'sample.png'));
for (const core of ['ordered_dither.wasm', 'ordered_dither_simd.wasm']) copyFileSync(join(wasmDir, core), join(outDir, core));
