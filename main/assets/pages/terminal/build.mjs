// Builds the terminal page into one folder: term.html, xterm.css and the bundled term.js.
// Usage: node build.mjs <output folder>. The packages come from the project's package.json.
import { build } from 'esbuild';
import { copyFileSync, mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const out = resolve(process.argv[2] || join(here, 'out'));
const require = createRequire(import.meta.url);

mkdirSync(out, { recursive: true });
await build({
  entryPoints: [join(here, 'term_page.js')],
  outfile: join(out, 'term.js'),
  bundle: true,
  format: 'iife',
  target: ['chrome100'],
  minify: true,
  legalComments: 'eof',
  logLevel: 'warning',
});
copyFileSync(join(here, 'term.html'), join(out, 'term.html'));
copyFileSync(require.resolve('@xterm/xterm/css/xterm.css'), join(out, 'xterm.css'));
