// Starts Debian's Chromium (or the one that $CHROMIUM names, or the first
// chromium on PATH), headless, for puppeteer-core: with the flags of the
// file flags beside this one and a profile of its own. As root it cannot
// start without --no-sandbox, and is only given it then.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');

function executable() {
  if (process.env.CHROMIUM) {
    return process.env.CHROMIUM;
  }
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const file = path.join(dir, name);
      if (fs.existsSync(file)) {
        return file;
      }
    }
  }
  throw new Error('no chromium on PATH (script/bootstrap installs it), and CHROMIUM is not set');
}

async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'bbsad-chromium-'));
  const args = fs.readFileSync(path.join(__dirname, 'flags'), 'utf8')
    .split('\n').filter(line => line !== '' && !line.startsWith('#'));
  args.push(`--user-data-dir=${profile}`);
  if (process.getuid?.() === 0) {
    args.push('--no-sandbox');
  }
  const browser = await puppeteer.launch({
    executablePath: executable(), headless: true, args,
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    fs.rmSync(profile, { recursive: true, force: true, maxRetries: 10 });
  };
  return browser;
}

module.exports = { executable, launch };
