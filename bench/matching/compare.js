// Prints the matching engine's figures next to Blink's for the same selectors.
// usage: node compare.js BLINK_JSON OURS_JSON
//   BLINK_JSON: the line that blink/run.js prints (medians in microseconds)
//   OURS_JSON:  matching_bench --benchmark_format=json with repetitions (medians are used)
// Targets: a selector whose subject names a role at least 10 times faster
// than Blink, a full scan of the attributes at least 2 times faster.
const fs = require('fs');
const [blinkFile, oursFile] = process.argv.slice(2);
const blink = JSON.parse(fs.readFileSync(blinkFile, 'utf8').trim().split('\n').pop());
const ours = JSON.parse(fs.readFileSync(oursFile, 'utf8'));

const medians = new Map();
for (const b of ours.benchmarks) {
  if (b.run_type === 'aggregate' && b.aggregate_name === 'median') {
    medians.set(b.label, { us: b.real_time, matches: b.matches });
  }
}
const target = (sel) => {
  if (sel === '*' || sel.includes('zzz-not-there')) return null;
  const subject = sel.replace(/\[[^\]]*\]/g, '').replace(/\([^)]*\)/g, '').split(/[\s>+~]+/).pop();
  return /^[a-z]/.test(subject) ? 10 : 2;
};
const rows = [['selector', 'matches', 'Blink ms', 'ours ms', 'faster', 'target', '']];
let missed = 0;
for (const row of blink.rows) {
  const mine = medians.get(row.sel);
  if (!mine) { rows.push([row.sel, String(row.matches), (row.med_us / 1000).toFixed(3), '-', '', '', 'not run']); missed++; continue; }
  const ratio = row.med_us / mine.us;
  const goal = target(row.sel);
  const verdict = goal === null ? '' : ratio >= goal ? 'met' : 'MISSED';
  if (verdict === 'MISSED') missed++;
  const counts = mine.matches === undefined || mine.matches === row.matches ? String(row.matches)
                                                                            : `${row.matches} vs ${mine.matches}`;
  rows.push([row.sel, counts, (row.med_us / 1000).toFixed(3), (mine.us / 1000).toFixed(3),
             ratio.toFixed(1) + 'x', goal === null ? '' : goal + 'x', verdict]);
}
const widths = rows[0].map((_, c) => Math.max(...rows.map(r => r[c].length)));
for (const r of rows) console.log(r.map((cell, c) => cell.padEnd(widths[c])).join('  ').trimEnd());
console.log(`Blink: ${blink.ua.match(/Chrome\/[\d.]+/)?.[0] ?? blink.ua}, ${blink.elems} elements, ` +
            `timer resolution ${blink.timerResolution_us.toFixed(1)} us`);
process.exitCode = missed ? 1 : 0;
