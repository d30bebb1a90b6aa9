// Builds the editor page into one folder: editor.html and the bundled editor.js.
// Usage: node build.mjs <output folder>. The packages come from the project's package.json.
import { build } from 'esbuild';
import { copyFileSync, mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const out = resolve(process.argv[2] || join(here, 'out'));

mkdirSync(out, { recursive: true });
await build({
  entryPoints: [join(here, 'editor_page.js')],
  outfile: join(out, 'editor.js'),
  bundle: true,
  format: 'iife',
  // Qt WebEngine 6.4 runs Chromium 102.
  target: ['chrome102'],
  minify: true,
  legalComments: 'eof',
  logLevel: 'warning',
});
copyFileSync(join(here, 'editor.html'), join(out, 'editor.html'));
