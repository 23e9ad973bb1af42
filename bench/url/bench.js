// URLs parsed per second by whatwg-url over a corpus file (one URL per line).
//   node bench.js corpus.txt [seconds]
'use strict';
const fs = require('fs');
const path = require('path');

const whatwg = require(path.join(__dirname, '..', '..', 'src', 'urlparse', 'tests', 'diff', 'node_modules', 'whatwg-url'));
const corpus = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter((s) => s.length > 0);
const seconds = Number(process.argv[3] || '3');

function measure(name, parseOne) {
  let checksum = 0;
  const pass = () => {
    for (const s of corpus) checksum += parseOne(s);
  };
  // Warm-up long enough for the JIT to settle.
  const warmEnd = Date.now() + 1000;
  while (Date.now() < warmEnd) pass();
  let parsed = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0;
  while (elapsed < seconds) {
    pass();
    parsed += corpus.length;
    elapsed = Number(process.hrtime.bigint() - start) / 1e9;
  }
  console.log(`${name}\t${parsed} urls\t${elapsed.toFixed(3)} s\t${Math.round(parsed / elapsed)} urls/s\t(checksum ${checksum})`);
}

// The record parser plus serializer: what urlparse::parse does, without the URL object around it.
measure('whatwg-url parseURL+serializeURL', (s) => {
  const rec = whatwg.parseURL(s);
  return rec === null ? 0 : whatwg.serializeURL(rec).length;
});
measure('whatwg-url new URL().href', (s) => new whatwg.URL(s).href.length);
