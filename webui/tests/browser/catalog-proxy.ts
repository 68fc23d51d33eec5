// What stands between the page and the catalog service in a browser test: it
// passes every request on to the real service and records it, and lets a test
// answer, hold back or drop chosen requests (faults the real service will not
// produce on demand).
import { createServer, request as httpRequest, Agent, type IncomingMessage, type IncomingHttpHeaders, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

export interface CatalogRequest {
  method: string;
  /** The path without the query, e.g. "/v1/samples". */
  path: string;
  /** The query parameters, in the order sent. */
  query: URLSearchParams;
  headers: IncomingHttpHeaders;
  /** The JSON body sent, or undefined. */
  body: unknown;
  /** The status the page got (the service's or the test's); 0 while pending or when dropped. */
  status: number;
}

/**
 * A test's answer to one request:
 * - undefined: passed on to the service unchanged;
 * - "drop": the connection is closed without an answer (a network failure);
 * - { status, body }: this answer instead of the service's (CORS headers added);
 * - { forward: true }: the service's answer, after the delay or hold below.
 * delayMs waits before answering; hold waits for the promise (a test releases it).
 */
export type CatalogReply =
  | "drop"
  | { status: number; body?: unknown; delayMs?: number; hold?: Promise<void> }
  | { forward: true; delayMs?: number; hold?: Promise<void> };
export type CatalogHandler = (req: CatalogRequest) => CatalogReply | undefined;

const CORS = {
  "Access-Control-Allow-Origin": "*",
  "Access-Control-Allow-Methods": "GET, POST, OPTIONS",
  "Access-Control-Allow-Headers": "Authorization, Content-Type, X-Device-Id, X-App-Version, X-Device-OS",
  "Access-Control-Max-Age": "600",
};

export interface CatalogProxy {
  /** Loopback origin of the proxy, e.g. "http://127.0.0.1:40124". */
  origin: string;
  port: number;
  /** Every request since the last use(), preflights excluded. */
  requests: CatalogRequest[];
  /** Puts a handler in front of the service (replacing the previous one) and clears the log. */
  use(handler: CatalogHandler): void;
  close(): Promise<void>;
}

function parseBody(raw: Buffer): unknown {
  if (raw.length === 0) return undefined;
  try {
    return JSON.parse(raw.toString("utf8"));
  } catch {
    return raw.toString("utf8");
  }
}

export async function startCatalogProxy(serviceOrigin: string): Promise<CatalogProxy> {
  const service = new URL(serviceOrigin);
  const agent = new Agent({ keepAlive: true, maxSockets: 16 });
  const requests: CatalogRequest[] = [];
  let handler: CatalogHandler = () => undefined;

  function forward(req: IncomingMessage, raw: Buffer, res: ServerResponse, record?: CatalogRequest) {
    const upstream = httpRequest(
      { host: service.hostname, port: service.port, method: req.method, path: req.url, headers: req.headers, agent },
      (answer) => {
        if (record) record.status = answer.statusCode ?? 0;
        res.writeHead(answer.statusCode ?? 502, answer.headers);
        answer.pipe(res);
      },
    );
    upstream.on("error", () => res.destroy());
    upstream.end(raw);
  }

  const server = createServer(async (req, res) => {
    const chunks: Buffer[] = [];
    for await (const chunk of req) chunks.push(chunk as Buffer);
    const raw = Buffer.concat(chunks);
    if (req.method === "OPTIONS") return forward(req, raw, res);
    const url = new URL(req.url ?? "/", "http://x");
    const record: CatalogRequest = {
      method: req.method ?? "GET",
      path: url.pathname,
      query: url.searchParams,
      headers: req.headers,
      body: parseBody(raw),
      status: 0,
    };
    requests.push(record);
    const reply = handler(record);
    if (reply === undefined) return forward(req, raw, res, record);
    if (reply === "drop") {
      req.socket.destroy();
      return;
    }
    if (reply.delayMs) await new Promise((r) => setTimeout(r, reply.delayMs));
    if (reply.hold) await reply.hold;
    if ("forward" in reply) return forward(req, raw, res, record);
    record.status = reply.status;
    res.writeHead(reply.status, { ...CORS, "Content-Type": "application/json" });
    res.end(reply.body === undefined ? "" : JSON.stringify(reply.body));
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const port = (server.address() as AddressInfo).port;
  return {
    origin: `http://127.0.0.1:${port}`,
    port,
    requests,
    use(h) {
      handler = h;
      requests.length = 0;
    },
    close() {
      agent.destroy();
      server.closeAllConnections();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}
