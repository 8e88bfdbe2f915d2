// Tokenizes fixture.ost with the TextMate grammar through the library that
// VS Code itself uses, and checks the scopes of every character listed in
// fixture.tokens; then checks that the extension folder holds together.
// Usage: node textmate_test.js NODE_MODULES_DIR PROJECT_VERSION
'use strict';
const fs = require('fs');
const path = require('path');

const [modules, version] = process.argv.slice(2);
const here = __dirname;
const textmateDir = path.join(here, '..', '..', 'editors', 'textmate');
const vsctm = require(path.join(modules, 'vscode-textmate'));
const oniguruma = require(path.join(modules, 'vscode-oniguruma'));

const failures = [];
const fail = (message) => failures.push(message);

async function main() {
  const wasm = fs.readFileSync(path.join(modules, 'vscode-oniguruma', 'release', 'onig.wasm'));
  await oniguruma.loadWASM(wasm.buffer.slice(wasm.byteOffset, wasm.byteOffset + wasm.byteLength));
  const grammarPath = path.join(textmateDir, 'ostrel.tmLanguage.json');
  const registry = new vsctm.Registry({
    onigLib: Promise.resolve({
      createOnigScanner: (patterns) => new oniguruma.OnigScanner(patterns),
      createOnigString: (text) => new oniguruma.OnigString(text),
    }),
    loadGrammar: async (scopeName) =>
      scopeName === 'source.ostrel'
        ? vsctm.parseRawGrammar(fs.readFileSync(grammarPath, 'utf8'), grammarPath)
        : null,
  });
  const grammar = await registry.loadGrammar('source.ostrel');
  if (!grammar) throw new Error('the grammar does not load as source.ostrel');

  // The scopes of each character, line by line, the state carried across
  // lines as an editor carries it.
  const lines = fs.readFileSync(path.join(here, 'fixture.ost'), 'utf8').split('\n');
  const scopes = [];
  let state = vsctm.INITIAL;
  for (const line of lines) {
    const result = grammar.tokenizeLine(line, state);
    const perChar = [];
    for (const token of result.tokens)
      for (let i = token.startIndex; i < token.endIndex; i++) perChar[i] = token.scopes;
    scopes.push(perChar);
    state = result.ruleStack;
  }

  const table = fs.readFileSync(path.join(here, 'fixture.tokens'), 'utf8').split('\n');
  for (const row of table) {
    if (/^\s*(#|$)/.test(row)) continue;
    const [lnum, col, text, , scope] = row.trim().split(/\s+/);
    const line = lines[lnum - 1] ?? '';
    const start = [...line].slice(0, col - 1).join('').length;
    if (line.substr(start, text.length) !== text) {
      fail(`${lnum}:${col}: "${text}" is not in the fixture`);
      continue;
    }
    for (let i = start; i < start + text.length; i++) {
      const got = scopes[lnum - 1][i] ?? [];
      const extra = got.filter((s) => s !== 'source.ostrel');
      const ok = scope === '-' ? extra.length === 0 : extra.includes(scope);
      if (got[0] !== 'source.ostrel' || !ok) {
        fail(`${lnum}:${col}: "${text}" has ${got.join(' ') || 'no scope'}, expected ${scope}`);
        break;
      }
    }
  }

  // Every mnemonic and directive of the assembler's own tables, in both
  // letter cases, so a row added there and not here is caught.
  const source = (file) => fs.readFileSync(path.join(here, '..', '..', file), 'utf8');
  const words = [
    ...[...source('format/instruction_table.h').matchAll(/^\s*\{"([a-z0-9]+)",/gm)].map((m) => [m[1], 'keyword.other.mnemonic.ostrel']),
    ...[...source('assembler/src/directive.cpp').matchAll(/\{"(\.[a-z_]+)",/g)].map((m) => [m[1], 'keyword.other.directive.ostrel']),
  ];
  if (words.length !== 58) fail(`${words.length} mnemonics and directives in the tables, expected 48 and 10`);
  for (const [word, scope] of words) {
    for (const spelling of [word, word.toUpperCase()]) {
      const [token] = grammar.tokenizeLine(spelling, vsctm.INITIAL).tokens;
      if (token.endIndex !== spelling.length || !token.scopes.includes(scope))
        fail(`"${spelling}" is ${token.scopes.join(' ')} up to ${token.endIndex}, expected ${scope}`);
    }
  }

  // The extension folder: what VS Code reads from package.json exists and
  // agrees with the grammar; the language configuration names the comments.
  const pkg = JSON.parse(fs.readFileSync(path.join(textmateDir, 'package.json'), 'utf8'));
  if (pkg.version !== version) fail(`package.json has version ${pkg.version}, the project ${version}`);
  const [language] = pkg.contributes.languages;
  const [grammarEntry] = pkg.contributes.grammars;
  if (language.id !== 'ostrel' || !language.extensions.includes('.ost')) fail('package.json does not claim *.ost');
  const scopeName = JSON.parse(fs.readFileSync(grammarPath, 'utf8')).scopeName;
  if (grammarEntry.language !== language.id || grammarEntry.scopeName !== scopeName)
    fail(`package.json gives the grammar of ${grammarEntry.language} as ${grammarEntry.scopeName}, the grammar is ${scopeName}`);
  if (path.resolve(textmateDir, grammarEntry.path) !== grammarPath) fail(`package.json names the grammar ${grammarEntry.path}`);
  const config = JSON.parse(fs.readFileSync(path.resolve(textmateDir, language.configuration), 'utf8'));
  if (config.comments.lineComment !== ';' || String(config.comments.blockComment) !== '/*,*/')
    fail(`language-configuration.json has the comments ${JSON.stringify(config.comments)}`);
}

main().then(
  () => {
    for (const message of failures) console.log(message);
    console.log(failures.length ? `textmate: ${failures.length} failures` : 'textmate: every check passed');
    process.exitCode = failures.length ? 1 : 0;
  },
  (error) => {
    console.log(error.stack || String(error));
    process.exitCode = 1;
  });
