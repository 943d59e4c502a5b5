// Signed update archives for the end-to-end build, made with the test-only key in
// update-test-key.json (the e2e build trusts its public half).
import { createHash, createPrivateKey, sign } from "node:crypto";
import { readFileSync } from "node:fs";
import { gzipSync } from "node:zlib";

const key = JSON.parse(readFileSync(new URL("./update-test-key.json", import.meta.url), "utf8"));
const privateKey = createPrivateKey({ key: key.jwk, format: "jwk" });
const keyId = Buffer.from(key.keyId, "base64");

// A ustar archive of [name, content, mode] entries, gzip-compressed.
export function tarGz(entries) {
  const blocks = [];
  for (const [name, content, mode = 0o644] of entries) {
    const data = Buffer.from(content);
    const h = Buffer.alloc(512);
    h.write(name, 0, 100, "utf8");
    h.write(mode.toString(8).padStart(7, "0"), 100);
    h.write("0000000", 108);
    h.write("0000000", 116);
    h.write(data.length.toString(8).padStart(11, "0"), 124);
    h.write("00000000000", 136);
    h.write("        ", 148);
    h.write("0", 156);
    h.write("ustar\x0000", 257);
    let sum = 0;
    for (const b of h) sum += b;
    h.write(sum.toString(8).padStart(6, "0") + "\0 ", 148);
    blocks.push(h, data, Buffer.alloc((512 - (data.length % 512)) % 512));
  }
  blocks.push(Buffer.alloc(1024));
  return gzipSync(Buffer.concat(blocks));
}

// The base64 of a minisign signature file over `data` (BLAKE2b-512 prehashed).
export function minisign(data, trusted = "timestamp:1700000000\tfile:vardel.tar.gz") {
  const digest = createHash("blake2b512").update(data).digest();
  const sig = sign(null, digest, privateKey);
  const line = Buffer.concat([Buffer.from("ED"), keyId, sig]).toString("base64");
  const global = sign(null, Buffer.concat([sig, Buffer.from(trusted)]), privateKey).toString("base64");
  const file = `untrusted comment: signature from minisign secret key\n${line}\ntrusted comment: ${trusted}\n${global}\n`;
  return Buffer.from(file).toString("base64");
}

export const publicKeyFile = key.publicKeyFile;
