// node web.js PAGE FLOOR RUNS: opens each page RUNS times from the disk in
// headless Chromium and prints, as Markdown table rows, its size and the
// mean time from the start of the navigation until the screen is text on
// the page, beside FLOOR, a static page that holds only the same text in a
// <pre>, as ratios measured in the same run.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { launch } = require('./browser/chromium.js');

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

async function mean(browser, file) {
  const page = await browser.newPage();
  await page.evaluateOnNewDocument(watch);
  const url = pathToFileURL(path.resolve(file)).href;
  let total = 0;
  for (let i = 0; i < Number(runs) + 5; i++) {
    await page.goto(url, { waitUntil: 'load' });
    const ms = await page.evaluate(() => window.shown);
    if (i >= 5) total += ms; // the first five warm up
  }
  await page.close();
  return total / Number(runs);
}

(async () => {
  const browser = await launch();
  try {
    const floor = await mean(browser, floorPath);
    const ours = await mean(browser, pagePath);
    const size = f => fs.statSync(f).size;
    const row = (name, file, ms) =>
      console.log(`| ${name} | ${size(file)} bytes | ${(size(file) / size(floorPath)).toFixed(2)} | ` +
        `${ms.toFixed(1)} ms | ${(ms / floor).toFixed(2)} |`);
    row('bbsad.html, which runs bbsad.wasm', pagePath, ours);
    row('the same text in a static `<pre>`', floorPath, floor);
  } finally {
    await browser.close();
  }
})();
