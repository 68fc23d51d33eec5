// The bundled catalog service as a peer of the browser tests: a generated library
// kept in a cache between runs, and a service process on a free loopback port
// with a fresh copy of that library's database.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { request as httpRequest } from "node:http";
import { createHash } from "node:crypto";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, renameSync, rmSync, symlinkSync } from "node:fs";
import { homedir, tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const CATALOG_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../catalog");
const PYTHON = existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";

/** The host name the test page is built with; the browser maps it to the service. */
export const CATALOG_HOST = "catalog.tallowmere.test";
export const CATALOG_BASE_URL = `http://${CATALOG_HOST}`;

export interface LibraryOptions {
  /** Sounds with real audio (at least 3 per pack, so about 24 is the smallest). */
  size?: number;
  /** When set, metadata-only sounds are added until the catalog holds this many. */
  scale?: number;
}

/** The files a library is made from: the generator and the schema. */
function generatorHash(): string {
  const hash = createHash("sha256");
  const gen = path.join(CATALOG_DIR, "catalogd/gen");
  const files = [path.join(CATALOG_DIR, "catalogd/db.py"), ...readdirSync(gen).filter((n) => n.endsWith(".py")).sort().map((n) => path.join(gen, n))];
  for (const file of files) {
    hash.update(path.basename(file));
    hash.update(readFileSync(file));
  }
  return hash.digest("hex").slice(0, 16);
}

function cacheRoot(): string {
  return process.env.TALLOWMERE_TEST_CACHE ?? path.join(process.env.XDG_CACHE_HOME ?? path.join(homedir(), ".cache"), "tallowmere", "catalog-test");
}

/**
 * The folder of a generated library for these options, generated on first use
 * (about 20 s for the small one, 15 s more for 100 000 sounds) and reused while
 * the generator is unchanged. Never served from directly: see startCatalogService.
 */
export function prepareLibrary({ size = 24, scale = 0 }: LibraryOptions = {}): string {
  const name = `${generatorHash()}-${size}${scale ? `-${scale}` : ""}`;
  const folder = path.join(cacheRoot(), name);
  if (existsSync(path.join(folder, "catalog.sqlite3"))) return folder;
  mkdirSync(cacheRoot(), { recursive: true });
  // Libraries of an older generator are of no further use.
  const hash = name.split("-")[0];
  for (const other of readdirSync(cacheRoot()))
    if (!other.startsWith(hash)) rmSync(path.join(cacheRoot(), other), { recursive: true, force: true });
  const building = mkdtempSync(path.join(cacheRoot(), `${name}.building-`));
  const data = path.join(building, "data");
  let args = ["-m", "catalogd", "--data", data, "ensure", "--size", String(size)];
  if (scale) {
    // Grown from the small library of the same size: its sounds and audio, more metadata.
    const base = prepareLibrary({ size });
    mkdirSync(data);
    copyFileSync(path.join(base, "catalog.sqlite3"), path.join(data, "catalog.sqlite3"));
    for (const shared of ["media", "images"]) symlinkSync(path.join("..", path.basename(base), shared), path.join(data, shared)); // relative to where it ends up
    args = ["-m", "catalogd", "--data", data, "scale", "--total", String(scale)];
  }
  const run = spawnSync(PYTHON, args, { cwd: CATALOG_DIR, encoding: "utf8" });
  if (run.status !== 0) {
    rmSync(building, { recursive: true, force: true });
    throw new Error(`Tallowmere: generating the test library failed:\n${run.stderr}`);
  }
  // Another run may have finished the same library meanwhile; either copy will do.
  if (!existsSync(folder)) renameSync(data, folder);
  rmSync(building, { recursive: true, force: true });
  return folder;
}

export interface CatalogService {
  /** Where the service listens, e.g. "http://127.0.0.1:40123" (plain HTTP, loopback only). */
  origin: string;
  port: number;
  /** The run's own data folder (database, signing key); removed by stop(). */
  dataDir: string;
  stop(): Promise<void>;
}

/**
 * Starts the service on a free loopback port over plain HTTP, answering the API
 * under CATALOG_HOST. It gets its own copy of the library's database, so
 * accounts, follows and downloads of one run never reach the next; the media
 * and image folders are shared read-only through links.
 */
export async function startCatalogService(library: string, settings: Record<string, string> = {}): Promise<CatalogService> {
  const dataDir = mkdtempSync(path.join(tmpdir(), "tallowmere-catalog-"));
  copyFileSync(path.join(library, "catalog.sqlite3"), path.join(dataDir, "catalog.sqlite3"));
  for (const shared of ["media", "images"]) symlinkSync(path.join(library, shared), path.join(dataDir, shared));
  const args = ["-m", "catalogd", "--data", dataDir, "serve", "--listen", "127.0.0.1:0", "--plain-http", "--quiet", "--api-host", CATALOG_HOST];
  for (const [name, value] of Object.entries(settings)) args.push(`--${name}`, value);
  const child = spawn(PYTHON, args, { cwd: CATALOG_DIR, stdio: ["ignore", "ignore", "pipe"] });
  // A test process that ends without stop() takes its service with it.
  const orphaned = () => child.kill("SIGTERM");
  process.once("exit", orphaned);
  const port = await startedPort(child).catch((e) => {
    process.off("exit", orphaned);
    rmSync(dataDir, { recursive: true, force: true });
    throw e;
  });
  return {
    origin: `http://127.0.0.1:${port}`,
    port,
    dataDir,
    async stop() {
      process.off("exit", orphaned);
      if (child.exitCode === null && child.signalCode === null) {
        const gone = new Promise((resolve) => child.once("exit", resolve));
        child.kill("SIGTERM");
        await gone;
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

/** Reads the service's start line for the port it bound; fails with its error output. */
function startedPort(child: ChildProcess): Promise<number> {
  return new Promise((resolve, reject) => {
    let output = "";
    // Readiness, not a figure: the 100 000-sound index takes 5 s, far more on a busy machine.
    const timer = setTimeout(() => fail("did not start within 90 s"), 90_000);
    const exited = (code: number | null) => fail(`stopped with status ${code}`);
    function fail(why: string) {
      clearTimeout(timer);
      child.kill("SIGTERM");
      reject(new Error(`Tallowmere: the catalog service ${why}:\n${output}`));
    }
    child.stderr!.setEncoding("utf8");
    child.stderr!.on("data", (chunk: string) => {
      output += chunk;
      const started = output.match(/serving \d+ sounds: .* on 127\.0\.0\.1:(\d+)/);
      if (started) {
        clearTimeout(timer);
        child.off("exit", exited);
        // Later lines (internal errors) still reach the test log.
        child.stderr!.removeAllListeners("data");
        child.stderr!.on("data", (more: string) => process.stderr.write(more));
        resolve(Number(started[1]));
      }
    });
    child.once("exit", exited);
  });
}

/**
 * A fetch for the page's catalog client outside the browser: requests for
 * CATALOG_BASE_URL go to the service on loopback with the API's host name.
 * Every answer's JSON body is also handed to onAnswer, keyed by path and query.
 */
export function serviceFetch(port: number, onAnswer: (pathAndQuery: string, body: unknown) => void = () => undefined) {
  return (url: string, init: RequestInit): Promise<Response> => {
    const target = new URL(url);
    const pathAndQuery = target.pathname + target.search;
    const headers: Record<string, string> = { ...(init.headers as Record<string, string>), Host: CATALOG_HOST };
    const body = typeof init.body === "string" ? init.body : undefined;
    if (body !== undefined) headers["Content-Length"] = String(Buffer.byteLength(body));
    return new Promise((resolve, reject) => {
      const req = httpRequest({ host: "127.0.0.1", port, path: pathAndQuery, method: init.method ?? "GET", headers }, (res) => {
        const chunks: Buffer[] = [];
        res.on("data", (c: Buffer) => chunks.push(c));
        res.on("end", () => {
          const text = Buffer.concat(chunks).toString("utf8");
          try {
            onAnswer(pathAndQuery, JSON.parse(text));
          } catch {
            onAnswer(pathAndQuery, undefined);
          }
          resolve(new Response(text, { status: res.statusCode ?? 0 }));
        });
      });
      req.on("error", reject);
      req.end(body);
    });
  };
}
