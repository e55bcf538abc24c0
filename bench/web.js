// node web.js PAGE FLOOR RUNS: opens each page RUNS times from the disk in
// headless Chromium, after five to warm up, and prints, as script/bench's
// figures (tab-separated KEY=VALUE after the word "web"), its size and the
// mean and standard deviation of the time from the start of the
// navigation until the screen is text on the page, in seconds: PAGE's,
// then FLOOR's, a static page that holds only the same text in a <pre>,
// measured in the same run; and the browser's version.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { pathToFileURL } = require('node:url');
const { executable, launch } = require('./browser/chromium.js');

const [pagePath, floorPath, runs] = process.argv.slice(2);

// Resolves, in the page, with the time at which a <pre> first holds the
// board's name, counted from the start of the navigation.
function watch() {
  window.shown = new Promise(resolve => {
    const seen = () => {
      const pre = document.querySelector('pre');
      if (pre && pre.textContent.includes('Quillanmoorcot')) {
        resolve(performance.now());
        return true;
      }
      return false;
    };
    const observer = new MutationObserver(() => seen() && observer.disconnect());
    observer.observe(document, { subtree: true, childList: true, characterData: true });
  });
}

// The times of RUNS loads of FILE, in milliseconds.
async function times(browser, file) {
  const page = await browser.newPage();
  await page.evaluateOnNewDocument(watch);
  const url = pathToFileURL(path.resolve(file)).href;
  const all = [];
  for (let i = 0; i < Number(runs) + 5; i++) {
    await page.goto(url, { waitUntil: 'load' });
    const ms = await page.evaluate(() => window.shown);
    if (i >= 5) all.push(ms); // the first five warm up
  }
  await page.close();
  return all;
}

(async () => {
  const browser = await launch();
  try {
    const floor = await times(browser, floorPath);
    const ours = await times(browser, pagePath);
    const version = execFileSync(executable(), ['--version'],
      { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
    const row = (name, role, file, ms) => {
      const mean = ms.reduce((a, b) => a + b, 0) / ms.length;
      const sd = Math.sqrt(ms.reduce((a, b) => a + (b - mean) ** 2, 0) / (ms.length - 1));
      console.log(['web', `name=${name}`, `role=${role}`, `size=${fs.statSync(file).size}`,
        `runs=${ms.length}`, `mean=${mean / 1e3}`, `sd=${sd / 1e3}`, `browser=${version}`].join('\t'));
    };
    row('bbsad.html, which runs bbsad.wasm', 'program', pagePath, ours);
    row('the same text in a static `<pre>`', 'floor', floorPath, floor);
  } finally {
    await browser.close();
  }
})();
