// Prints the gzip size of the built page scripts against their budgets.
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

const scripts = files(dist).filter((f) => /\.(js|mjs|css|html)$/.test(f));
let total = 0;
let entry = 0;
for (const f of scripts) {
  const gz = gzipSync(readFileSync(f), { level: 9 }).length;
  total += gz;
  if (/index-[^/]*\.js$/.test(f)) entry += gz;
}
const kb = (n) => (n / 1024).toFixed(1);
console.log(`Tallowmere: page shell script ${kb(entry)} KB gzip (budget ${kb(SHELL_BUDGET)} KB)`);
console.log(`Tallowmere: whole app ${kb(total)} KB gzip (budget ${kb(APP_BUDGET)} KB)`);
if (entry > SHELL_BUDGET || total > APP_BUDGET) {
  console.error("Tallowmere: page size budget exceeded");
  process.exit(1);
}
