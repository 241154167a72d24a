// The page's icons as PNG, for the manifest (browsers that install a page want 192 and 512
// pixel icons): `node web/icons.mjs` in web/ writes icon-192.png and icon-512.png, the keyboard
// that icon.svg draws.
import { deflateSync } from 'node:zlib';
import { writeFileSync } from 'node:fs';
const crcTable = [...Array(256).keys()].map((n) => { let c = n; for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1; return c >>> 0; });
const crc = (buf) => { let c = 0xffffffff; for (const b of buf) c = crcTable[(c ^ b) & 255] ^ (c >>> 8); return (c ^ 0xffffffff) >>> 0; };
function chunk(type, data) {
  const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type), data]);
  const c = Buffer.alloc(4); c.writeUInt32BE(crc(td));
  return Buffer.concat([len, td, c]);
}
function png(size, pixel) {
  const raw = Buffer.alloc((size * 3 + 1) * size);
  for (let y = 0; y < size; ++y) {
    raw[y * (size * 3 + 1)] = 0;
    for (let x = 0; x < size; ++x) {
      const [r, g, b] = pixel(x / size, y / size);
      const o = y * (size * 3 + 1) + 1 + x * 3;
      raw[o] = r; raw[o + 1] = g; raw[o + 2] = b;
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0); ihdr.writeUInt32BE(size, 4); ihdr[8] = 8; ihdr[9] = 2;
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw, { level: 9 })), chunk('IEND', Buffer.alloc(0))]);
}
// stay inside the middle 80 %).
const blue = [26, 95, 180], white = [255, 255, 255], black = [29, 31, 36];
function pixel(x, y) {
  const left = 0.14, right = 0.86, top = 0.26, bottom = 0.74;
  if (x < left || x >= right || y < top || y >= bottom) return blue;
  const w = (right - left) / 7;
  const k = (x - left) / w, i = Math.floor(k), f = k - i;
  if (f < 0.06 && i > 0) return blue; // gaps between keys
  if (y < top + (bottom - top) * 0.6) {
    for (const b of [1, 2, 4, 5, 6]) { const bx = left + b * w; if (x > bx - w * 0.3 && x < bx + w * 0.3) return black; }
  }
  return white;
}
for (const size of [192, 512]) writeFileSync(`icon-${size}.png`, png(size, pixel));
