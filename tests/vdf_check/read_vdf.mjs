// Reads a VDF file with an independent parser and writes what it found as JSON to a second file,
// for the tests to compare with what the launcher wrote. Escapes stay in the values as the file
// has them. The parser turns number-like values into numbers; they go back to text here, which
// is exact for the plain whole numbers of the client's settings.
import { readFileSync, writeFileSync } from 'node:fs';
import vdf from '@node-steam/vdf';

const [input, output] = process.argv.slice(2);
const parsed = vdf.parse(readFileSync(input, 'utf8'));
const asText = (key, value) =>
  typeof value === 'object' && value !== null ? value : String(value);
writeFileSync(output, JSON.stringify(parsed, asText));
