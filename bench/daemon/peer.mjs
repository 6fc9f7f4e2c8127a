// Converts one PNG with the peer tracer in each setting below; prints
// "<label> <ms> <bytes>" lines and writes <out>.<label>.svg. The benchmark
// re-renders every output to tell which settings are exact; "stacked-none"
// (stacked layers, no path simplification, full colour precision) is the
// peer's exact setting that our figures are compared with.
// Usage: node peer.mjs <module-dir> <png> <out-prefix> [label,label...]
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const [moduleDir, png, out, only] = process.argv.slice(2);
const require = createRequire(join(moduleDir, 'noop.js'));
const { vectorize, Preset, ColorMode, Hierarchical, PathSimplifyMode } = require('@neplex/vectorizer');

const unsimplified = (hierarchical, mode) => ({
  colorMode: ColorMode.Color,
  hierarchical,
  filterSpeckle: 0,
  colorPrecision: 8,
  layerDifference: 0,
  mode,
  cornerThreshold: 180,
  lengthThreshold: 4,
  maxIterations: 10,
  spliceThreshold: 45,
  pathPrecision: 0,
});
const settings = [
  ['poster', Preset.Poster],
  ['cutout-none', unsimplified(Hierarchical.Cutout, PathSimplifyMode.None)],
  ['stacked-polygon', unsimplified(Hierarchical.Stacked, PathSimplifyMode.Polygon)],
  ['stacked-none', unsimplified(Hierarchical.Stacked, PathSimplifyMode.None)],
];
const source = readFileSync(png);
const runs = source.length > 1 << 20 ? 1 : 3;
const chosen = only ? settings.filter(([label]) => only.split(',').includes(label)) : settings;
for (const [label, config] of chosen) {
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
