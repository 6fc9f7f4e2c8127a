// Converts one PNG with the peer tracer, once with its "Poster" preset and
// once with its most exact settings; prints "<label> <ms> <bytes>" lines and
// writes <out>.<label>.svg. Usage: node peer.mjs <module-dir> <png> <out-prefix>
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const [moduleDir, png, out] = process.argv.slice(2);
const require = createRequire(join(moduleDir, 'noop.js'));
const { vectorize, Preset, ColorMode, Hierarchical, PathSimplifyMode } = require('@neplex/vectorizer');

const exact = {
  colorMode: ColorMode.Color,
  hierarchical: Hierarchical.Cutout,
  filterSpeckle: 0,
  colorPrecision: 8,
  layerDifference: 0,
  mode: PathSimplifyMode.None,
  cornerThreshold: 180,
  lengthThreshold: 4,
  maxIterations: 10,
  spliceThreshold: 45,
  pathPrecision: 0,
};
const source = readFileSync(png);
const runs = source.length > 4 << 20 ? 1 : 3;
for (const [label, config] of [['poster', Preset.Poster], ['exact', exact]]) {
  const times = [];
  let svg = '';
  for (let i = 0; i < runs; i++) {
    const start = process.hrtime.bigint();
    svg = await vectorize(source, config);
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  times.sort((a, b) => a - b);
  writeFileSync(`${out}.${label}.svg`, svg);
  console.log(`${label} ${times[Math.floor(times.length / 2)].toFixed(1)} ${Buffer.byteLength(svg)}`);
}
