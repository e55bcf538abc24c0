// Starts Debian's Chromium (or the one that $CHROMIUM names, or the first
// chromium on PATH), headless, for puppeteer-core: with the flags of the
// file flags beside this one and a profile of its own, which holds all
// that it writes and is removed when it is closed, fails to start or the
// program ends. As root it cannot start without --no-sandbox, and is only
// given it then.
'use strict';

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

// The package that script/bootstrap installs here (npm ci): without it,
// what to run rather than the loader's stack.
let puppeteer;
try {
  puppeteer = require('puppeteer-core');
} catch (e) {
  console.error(`FAIL: ${e.message.split('\n')[0]}: run script/bootstrap, which installs bench/browser's packages (npm ci)`);
  process.exit(1);
}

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

// What keeps Chromium from starting here, in words, or '': for anyone
// but root its sandbox needs user namespaces, which a chroot is refused
// (tests/lacks.sh says).
function lack() {
  if (process.getuid?.() === 0) {
    return '';
  }
  const lacks = path.join(__dirname, '..', '..', 'tests', 'lacks.sh');
  const said = execFileSync('bash', ['-c', 'source "$0" && lacks user', lacks], { encoding: 'utf8' }).trim();
  return said === '' ? '' : `${said}, which Chromium's sandbox needs`;
}

async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'bbsad-chromium-'));
  const args = fs.readFileSync(path.join(__dirname, 'flags'), 'utf8')
    .split('\n').filter(line => line !== '' && !line.startsWith('#'));
  args.push(`--user-data-dir=${profile}`);
  if (process.getuid?.() === 0) {
    args.push('--no-sandbox');
  }
  // Its home, its XDG folders, its temporary folder and its crash
  // reports (crashpad's database) in the profile too, where they would
  // be left in the user's home or the temporary folder otherwise.
  args.push(`--crash-dumps-dir=${path.join(profile, 'crash')}`);
  const env = { ...process.env, HOME: profile, TMPDIR: profile };
  for (const [name, dir] of [['CONFIG', 'config'], ['CACHE', 'cache'], ['DATA', 'data'], ['STATE', 'state']]) {
    env[`XDG_${name}_HOME`] = path.join(profile, dir);
  }
  // The profile removed however the program ends, once puppeteer has
  // ended Chromium at a signal, or where it is never closed.
  const remove = () => fs.rmSync(profile, { recursive: true, force: true, maxRetries: 10 });
  process.once('exit', remove);
  let browser;
  try {
    browser = await puppeteer.launch({ executablePath: executable(), headless: true, args, env });
  } catch (e) {
    remove();
    throw e;
  }
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    remove();
  };
  return browser;
}

module.exports = { executable, lack, launch };
