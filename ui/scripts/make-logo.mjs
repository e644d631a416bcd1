// Draws public/logo.png (128 × 128, transparent corners) from the SVG below with headless Chromium.
// Run: node scripts/make-logo.mjs
import { writeFileSync } from "node:fs";
import { resolve } from "node:path";
import { chromium } from "playwright-core";

const svg = `
<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128" viewBox="0 0 128 128">
  <defs>
    <linearGradient id="g" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="#5b8ef0"/>
      <stop offset="1" stop-color="#2f5fc4"/>
    </linearGradient>
  </defs>
  <rect x="4" y="4" width="120" height="120" rx="28" fill="url(#g)"/>
  <path d="M30 98V56l-4-30 22 14h32l22-14-4 30v42z" fill="#fffbf4"/>
  <circle cx="50" cy="66" r="6" fill="#2a2520"/>
  <circle cx="78" cy="66" r="6" fill="#2a2520"/>
  <path d="M58 80q6 5 12 0" fill="none" stroke="#2a2520" stroke-width="4" stroke-linecap="round"/>
  <path d="M30 98h68" stroke="#f0b35a" stroke-width="8" stroke-linecap="round"/>
</svg>`;

const browser = await chromium.launch({
  executablePath: process.env.BRISKLET_CHROMIUM ?? "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run"],
});
const page = await browser.newPage({ viewport: { width: 128, height: 128 } });
await page.setContent(`<body style="margin:0;background:transparent">${svg}</body>`);
const png = await page.locator("svg").screenshot({ omitBackground: true });
writeFileSync(resolve(import.meta.dirname, "../public/logo.png"), png);
await browser.close();
