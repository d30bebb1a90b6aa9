// A page's module in a window of its own, for the tests that run the pages' scripts in node
// alone: `globals` are the window's names (the browser's objects the test stands in for), and
// `standIns` maps an import of the module (its specifier, './picture.js') to the exports the
// test gives it in place of the page's own module; every other import is the page's own module,
// read from the pages' folder and linked the same way. Needs node's --experimental-vm-modules.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

export const pages = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'main', 'assets', 'pages', 'web');

// Every module made, the stand-ins' too, stays referenced for the rest of the run: node 20 may
// crash when a linked module goes before the module that imports it.
const kept = [];

// The module's exports (its namespace) once it has run; `source` in place of the file's text.
export async function pageModule(name, { globals = {}, standIns = {}, source } = {}) {
  const context = vm.createContext({ ...globals });
  context.self = context.window = context;
  const loaded = new Map();
  const load = (file, text) => {
    if (!loaded.has(file))
      loaded.set(file, new vm.SourceTextModule(text ?? readFileSync(join(pages, file), 'utf8'), { context, identifier: file }));
    return loaded.get(file);
  };
  const link = (specifier) => {
    if (Object.hasOwn(standIns, specifier)) {
      const key = `stand-in ${specifier}`;
      if (!loaded.has(key)) {
        const exports = standIns[specifier];
        loaded.set(key, new vm.SyntheticModule(Object.keys(exports), function () {
          for (const [name, value] of Object.entries(exports)) this.setExport(name, value);
        }, { context, identifier: specifier }));
      }
      return loaded.get(key);
    }
    if (!/^\.\/[\w.]+\.js$/.test(specifier)) throw new Error(`${name} imports ${specifier}, which is no module of the pages' folder`);
    return load(specifier.slice(2));
  };
  const module = load(name, source);
  kept.push(loaded);
  await module.link(link);
  await module.evaluate();
  return { exports: module.namespace, context };
}
