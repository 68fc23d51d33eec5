// Prints the gzip size of the built page against its budgets: the app shell's
// page script (the entry that index.html loads, with its style sheet) and the
// whole app (every script, style sheet and page of the build). Fails over budget.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { gzipSync } from "node:zlib";
import path from "node:path";

const dist = path.resolve(process.argv[2] ?? "dist");
const SHELL_BUDGET = 60 * 1024;
const APP_BUDGET = 150 * 1024;

function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    return statSync(full).isDirectory() ? files(full) : [full];
  });
}

const gz = (file) => gzipSync(readFileSync(file), { level: 9 }).length;
const kb = (n) => (n / 1024).toFixed(1);

const html = readFileSync(path.join(dist, "index.html"), "utf8");
const entries = [...html.matchAll(/<script[^>]*\bsrc="([^"]+)"/g)].map((m) => path.join(dist, m[1]));
if (entries.length === 0) {
  console.error("Tallowmere: index.html loads no page script");
  process.exit(1);
}

const pageFiles = files(dist).filter((f) => /\.(js|mjs|css|html)$/.test(f));
let total = 0;
for (const f of pageFiles) {
  const size = gz(f);
  total += size;
  console.log(`  ${path.relative(dist, f).padEnd(40)} ${kb(size).padStart(6)} KB gzip`);
}
const shell = entries.reduce((sum, f) => sum + gz(f), 0);

console.log(`Tallowmere: page shell script ${kb(shell)} KB gzip (budget ${kb(SHELL_BUDGET)} KB)`);
console.log(`Tallowmere: whole app ${kb(total)} KB gzip (budget ${kb(APP_BUDGET)} KB)`);
if (shell > SHELL_BUDGET || total > APP_BUDGET) {
  console.error("Tallowmere: page size budget exceeded");
  process.exit(1);
}
