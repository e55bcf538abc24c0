// node page.js PAGE BBSAD-UTF8: opens the web page from the disk in
// headless Chromium and checks what a reader gets: the screen as text, as
// the program BBSAD-UTF8 writes it, drawn on the 25 rows of a
// cleared console; the same rows in the accessibility tree; no error, no
// request but the page; at 360 by 640 pixels nothing wider than the
// window; with scripts turned off, a note that says they are needed.
'use strict';

const { execFileSync } = require('node:child_process');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { lack, launch } = require('../../bench/browser/chromium.js');

const [pagePath, program] = process.argv.slice(2);
const lacking = lack();
if (lacking !== '') {
  console.log(`web: ${lacking}; not run`);
  process.exit(77);
}
const url = pathToFileURL(path.resolve(pagePath)).href;
let failures = 0;
function check(ok, what) {
  if (!ok) {
    console.error(`FAIL: ${what}`);
    failures++;
  }
}

// The rows of a console after a cleared screen: a line feed goes down a
// row, a carriage return back to column 1, the NUL is a blank cell.
const written = execFileSync(program, { encoding: 'utf8' }).replace('\0', ' ');
const expected = written.split(/\r?\n/);
while (expected.length < 25) expected.push('');
const above = Number(process.env.BBSAD_BANNER_ROWS_ABOVE);
const drawn = Number(process.env.BBSAD_BANNER_ROWS);
if (!(drawn > 0)) throw new Error('no BBSAD_BANNER_ROWS: the build facts');
const drawnRows = expected.slice(above, above + drawn);
if (!drawnRows.every(row => row.trim() !== '')) {
  throw new Error(`rows ${above + 1} to ${above + drawn} of the screen are not the rows it draws`);
}

async function screenText(page) {
  await page.waitForFunction(
    () => document.getElementById('screen').textContent !== '');
  return page.$eval('#screen', e => e.textContent);
}

function names(node, into = []) {
  if (node.name) into.push(node.name);
  for (const child of node.children || []) names(child, into);
  return into;
}

(async () => {
  // What the page holds beside its module, inlined in base64.
  const html = require('node:fs').readFileSync(pagePath, 'latin1');
  const inlined = (html.match(/atob\('([^']*)'\)/) || ['', ''])[1].length;
  check(inlined > 0, 'the page holds no module in base64');
  const beside = html.length - inlined;
  const budget = Number(process.env.BBSAD_BUDGET_PAGE_BESIDE_MODULE);
  check(beside <= budget,
    `the page holds ${beside} bytes beside its module, more than ${budget}`);
  const browser = await launch();
  try {
    const page = await browser.newPage();
    const requests = [];
    const errors = [];
    page.on('request', r => requests.push(r.url()));
    page.on('console', m => m.type() === 'error' && errors.push(m.text()));
    page.on('pageerror', e => errors.push(e.message));
    await page.setViewport({ width: 360, height: 640 });
    await page.goto(url, { waitUntil: 'load' });
    const text = await screenText(page);

    const rows = text.split('\n');
    check(rows.length === 25, `the screen has ${rows.length} rows, not 25`);
    for (let i = 0; i < 25; i++) {
      check(rows[i] === expected[i],
        `row ${i + 1} is ${JSON.stringify(rows[i])}, not ${JSON.stringify(expected[i])}`);
    }
    check(await page.title() === 'Quillanmoorcot BBS', `the title is '${await page.title()}'`);
    check(await page.$eval('html', e => e.lang) === 'en', 'the page has no lang');

    // What a screen reader reads: each row's text, in the tree.
    const tree = names(await page.accessibility.snapshot({ interestingOnly: false })).join('\n');
    for (const row of drawnRows) {
      check(tree.includes(row.trim()), `the accessibility tree lacks ${JSON.stringify(row.trim())}`);
    }

    // A selection copies the text itself: a dial-in number's row gives its
    // digits.
    const selected = await page.evaluate(() => {
      getSelection().selectAllChildren(document.getElementById('screen'));
      return getSelection().toString();
    });
    const dialIn = drawnRows.find(row => /\d{3}-555-01\d\d/.test(row)) || '';
    check(dialIn !== '' && selected.includes(dialIn.trim()),
      'selecting the screen does not give its text');

    const wide = await page.evaluate(() => ({
      scroll: document.documentElement.scrollWidth,
      window: document.documentElement.clientWidth,
      screen: document.getElementById('screen').getBoundingClientRect().right,
    }));
    check(wide.scroll <= wide.window && wide.screen <= wide.window,
      `at 360 pixels the page is ${wide.scroll} wide, the screen ends at ${wide.screen}`);
    check(errors.length === 0, `errors: ${errors.join('; ')}`);
    check(requests.length === 1 && requests[0] === url,
      `requests besides the page: ${requests.filter(r => r !== url).join(' ')}`);

    // Without scripts: one note says what the page needs.
    const plain = await browser.newPage();
    await plain.setJavaScriptEnabled(false);
    await plain.goto(url, { waitUntil: 'load' });
    const said = await plain.evaluate(() => document.body.innerText.trim());
    check(/JavaScript/.test(said) && !said.includes('\n'),
      `with scripts turned off the page says ${JSON.stringify(said)}`);
  } finally {
    await browser.close();
  }
  if (failures === 0) {
    console.log(`the page shows the screen as text, rows ${above + 1} to ${above + drawn}, with no request, no error, and no sideways scrolling at 360 pixels`);
  }
  process.exitCode = failures === 0 ? 0 : 1;
})().catch(e => {
  console.error(`FAIL: ${e.stack || e}`);
  process.exitCode = 1;
});
