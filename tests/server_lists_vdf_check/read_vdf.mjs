// Reads a KeyValues file with an independent parser and writes what it found as JSON:
// node read_vdf.mjs INPUT.vdf OUTPUT.json
// Values stay texts ("1", not 1), and a key given twice would show as an array.
import { readFileSync, writeFileSync } from 'node:fs';
import vdf from 'vdf-parser';

const [input, output] = process.argv.slice(2);
const parsed = vdf.parse(readFileSync(input, 'utf8'), { types: false, arrayify: true });
writeFileSync(output, JSON.stringify(parsed));
