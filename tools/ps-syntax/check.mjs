// Parses each PowerShell file named on the command line and fails when a
// parse tree holds an ERROR or MISSING node.
// Usage: node check.mjs FILE...
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { Parser, Language } from 'web-tree-sitter';

const require = createRequire(import.meta.url);
const files = process.argv.slice(2);
if (files.length === 0) {
  console.error('usage: node check.mjs FILE...');
  process.exit(2);
}

await Parser.init();
const grammar = require.resolve('tree-sitter-powershell/tree-sitter-powershell.wasm');
const language = await Language.load(grammar);
const parser = new Parser();
parser.setLanguage(language);

let failed = 0;
for (const file of files) {
  const source = readFileSync(file, 'utf8');
  const tree = parser.parse(source);
  const problems = [];
  const walk = (node) => {
    if (node.isError || node.isMissing) {
      const kind = node.isMissing ? `MISSING ${node.type}` : 'ERROR';
      problems.push(`${kind} at line ${node.startPosition.row + 1}, column ${node.startPosition.column + 1}`);
    }
    if (node.hasError || node.isMissing) {
      for (const child of node.children) walk(child);
    }
  };
  walk(tree.rootNode);
  if (problems.length > 0) {
    failed++;
    console.error(`${file}: ${problems.join('; ')}`);
  } else {
    console.log(`${file}: ok`);
  }
}
process.exit(failed === 0 ? 0 : 1);
