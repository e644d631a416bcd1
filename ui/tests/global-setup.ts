// Builds the pages once into a temporary folder and serves them on 127.0.0.1 the way the native
// shell serves its asset table: exact file, then ".html", then "/index.html", then the main page,
// with the content-security policy on every page (the loopback media server's origin included).
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { createServer, type Server } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, resolve } from "node:path";
import { build } from "vite";
import type { TestProject } from "vitest/node";

declare module "vitest" {
  export interface ProvidedContext {
    baseUrl: string;
  }
}

export const CONTENT_SECURITY_POLICY = [
  "default-src 'self'",
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' data: asset: http://asset.localhost ling: http://ling.localhost http://127.0.0.1:*",
  "media-src asset: http://asset.localhost http://127.0.0.1:*",
  "frame-src 'none'",
  "connect-src 'self' ipc: http://ipc.localhost asset: http://asset.localhost ling: http://ling.localhost http://127.0.0.1:*",
].join("; ");

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".mjs": "text/javascript",
  ".css": "text/css",
  ".png": "image/png",
  ".webp": "image/webp",
  ".json": "application/json",
};

async function readFirst(root: string, candidates: string[]): Promise<[string, Buffer] | null> {
  for (const candidate of candidates) {
    const path = resolve(root, candidate);
    if (!path.startsWith(root + "/")) continue;
    try {
      return [path, await readFile(path)];
    } catch {
      // try the next form
    }
  }
  return null;
}

function serve(root: string): Server {
  return createServer(async (request, response) => {
    let path = decodeURIComponent(new URL(request.url ?? "/", "http://x").pathname).replace(/\/$/, "");
    path = path.replace(/^\//, "") || "index.html";
    const found = await readFirst(root, [path, `${path}.html`, `${path}/index.html`, "index.html"]);
    if (!found) {
      response.writeHead(404).end();
      return;
    }
    const [file, body] = found;
    const type = TYPES[extname(file)] ?? "application/octet-stream";
    const headers: Record<string, string> = { "content-type": type };
    if (type.startsWith("text/html")) headers["content-security-policy"] = CONTENT_SECURITY_POLICY;
    response.writeHead(200, headers).end(body);
  });
}

export default async function setup(project: TestProject): Promise<() => Promise<void>> {
  const outDir = await mkdtemp(join(tmpdir(), "brisklet-ui-"));
  await build({
    configFile: resolve(import.meta.dirname, "../vite.config.ts"),
    logLevel: "warn",
    build: { outDir, emptyOutDir: true },
  });
  const server = serve(outDir);
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const address = server.address();
  if (!address || typeof address === "string") throw new Error("no server address");
  project.provide("baseUrl", `http://127.0.0.1:${address.port}`);
  return async () => {
    await new Promise((done) => server.close(done));
    await rm(outDir, { recursive: true, force: true });
  };
}
