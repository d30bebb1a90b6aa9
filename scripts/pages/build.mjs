// Bundles the npm packages the service's pages use, from the tree's node_modules (versions
// pinned in package.json): xterm.js with its fit addon for the terminal page, as one module that
// exports both, and xterm's style sheet beside it.
// Usage: node scripts/pages/build.mjs <output folder>.
import { build } from 'esbuild';
import { copyFileSync, mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const out = resolve(process.argv[2] || join(root, 'build', 'pages'));
const require = createRequire(join(root, 'package.json'));

mkdirSync(out, { recursive: true });
await build({
  stdin: {
    contents: "export { Terminal } from '@xterm/xterm';\nexport { FitAddon } from '@xterm/addon-fit';\n",
    resolveDir: root,
    loader: 'js',
  },
  outfile: join(out, 'xterm.js'),
  bundle: true,
  format: 'esm',
  target: ['chrome100', 'firefox115'],
  minify: true,
  legalComments: 'eof',
  logLevel: 'warning',
});
copyFileSync(require.resolve('@xterm/xterm/css/xterm.css'), join(out, 'xterm.css'));
