// Prints the matching engine's figures next to Blink's for the same selectors.
// usage: node compare.js BLINK_JSON OURS_JSON [BLINK_JSON OURS_JSON ...]
//   BLINK_JSON: the line that blink/run.js prints (medians in microseconds)
//   OURS_JSON:  matching_bench --benchmark_format=json with repetitions (medians are used)
// Each pair is one round, measured back to back; a machine whose speed drifts
// affects both sides of a round alike, so the ratio reported is the median of
// the rounds' ratios, next to the median times.
// Targets: a selector whose subject names a role at least 10 times faster
// than Blink, every other (a scan of every node) at least 5 times faster.
const fs = require('fs');
const files = process.argv.slice(2);
if (files.length < 2 || files.length % 2) {
  console.error('usage: node compare.js BLINK_JSON OURS_JSON [BLINK_JSON OURS_JSON ...]');
  process.exit(2);
}
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b), middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const rounds = [];
for (let i = 0; i < files.length; i += 2) {
  const blink = JSON.parse(fs.readFileSync(files[i], 'utf8').trim().split('\n').pop());
  const ours = new Map();
  for (const b of JSON.parse(fs.readFileSync(files[i + 1], 'utf8')).benchmarks) {
    if (b.run_type === 'aggregate' && b.aggregate_name === 'median') ours.set(b.label, b);
  }
  rounds.push({ blink, ours });
}
const target = (sel) => {
  const subject = sel.replace(/\[[^\]]*\]/g, '').replace(/\([^)]*\)/g, '').split(/[\s>+~]+/).pop();
  return /^[a-z]/.test(subject) ? 10 : 5;
};
const rows = [['selector', 'matches', 'Blink ms', 'ours ms', 'faster', 'target', '']];
let missed = 0;
for (const row of rounds[0].blink.rows) {
  const pairs = rounds.map(({ blink, ours }) => [blink.rows.find(r => r.sel === row.sel), ours.get(row.sel)]);
  if (pairs.some(([theirs, mine]) => !theirs || !mine)) {
    rows.push([row.sel, String(row.matches), '', '', '', '', 'not run']);
    missed++;
    continue;
  }
  const blinkUs = median(pairs.map(([theirs]) => theirs.med_us));
  const oursUs = median(pairs.map(([, mine]) => mine.real_time));
  const ratio = median(pairs.map(([theirs, mine]) => theirs.med_us / mine.real_time));
  const goal = target(row.sel);
  const verdict = goal === null ? '' : ratio >= goal ? 'met' : 'MISSED';
  if (verdict === 'MISSED') missed++;
  const mine = pairs[0][1].matches;
  const counts = mine === undefined || mine === row.matches ? String(row.matches) : `${row.matches} vs ${mine}`;
  rows.push([row.sel, counts, (blinkUs / 1000).toFixed(3), (oursUs / 1000).toFixed(3), ratio.toFixed(1) + 'x',
             goal === null ? '' : goal + 'x', verdict]);
}
const widths = rows[0].map((_, c) => Math.max(...rows.map(r => r[c].length)));
for (const r of rows) console.log(r.map((cell, c) => cell.padEnd(widths[c])).join('  ').trimEnd());
const blink = rounds[0].blink;
console.log(`${rounds.length} round(s). Blink: ${blink.ua.match(/Chrome\/[\d.]+/)?.[0] ?? blink.ua}, ` +
            `${blink.elems} elements (html, head, body and the script among them), ` +
            `timer resolution ${blink.timerResolution_us.toFixed(1)} us`);
process.exitCode = missed ? 1 : 0;
