// Parses PowerShell files with the tree-sitter grammar that tools/setup.sh
// installs (NODE_PATH: its node_modules); prints each syntax error or
// missing token as FILE:LINE:COLUMN and ends with 1 when there is one.
// Run it as `node --liftoff-only`: V8's optimising pass over the grammar's
// WebAssembly takes about half a minute, the parse itself well under one.
const path = require('path');
const fs = require('fs');
const { Parser, Language } = require('web-tree-sitter');
(async () => {
  await Parser.init();
  const wasm = path.join(path.dirname(require.resolve('tree-sitter-powershell/package.json')), 'tree-sitter-powershell.wasm');
  const parser = new Parser();
  parser.setLanguage(await Language.load(wasm));
  let bad = 0;
  for (const file of process.argv.slice(2)) {
    const tree = parser.parse(fs.readFileSync(file, 'utf8'));
    const walk = (n) => {
      if (n.type === 'ERROR' || n.isMissing) {
        bad++;
        console.log(`${file}:${n.startPosition.row + 1}:${n.startPosition.column + 1}: ${n.isMissing ? 'missing ' + n.type : 'syntax error'}`);
      }
      for (const c of n.children) walk(c);
    };
    walk(tree.rootNode);
  }
  process.exit(bad ? 1 : 0);
})();
