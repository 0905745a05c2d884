// The page's key table against the desktop application's and the host's. ZARVO_SHELL_KEYS names
// the program that prints theirs (tests/web/shell_keys.cpp, built with the shell).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';

import { KEY_CODES } from '../src/keys.js';

// Keys the page sends and the desktop application does not, each for a reason.
const PAGE_ONLY = {
  // The JIS "ろ" key: Qt reports it as the underscore it types, which the application sends as
  // Shift + Minus; browsers name the key itself.
  IntlRo: 0x5e,
  // A Mac keypad has Clear where others have Num Lock; Qt reports Num Lock, which the
  // application drops.
  NumLock: 0x47,
};

const tool = process.env.ZARVO_SHELL_KEYS;

test('the page sends what the desktop application sends for every key', { skip: !tool && 'ZARVO_SHELL_KEYS is not set (built with the shell)' }, () => {
  const theirs = JSON.parse(execFileSync(tool, { encoding: 'utf8' }));
  for (const [code, kc] of Object.entries(KEY_CODES)) {
    if (code in PAGE_ONLY) {
      assert.equal(kc, PAGE_ONLY[code], code);
      continue;
    }
    assert.ok(code in theirs.shell, `${code} has no counterpart in the comparison`);
    assert.equal(kc, theirs.shell[code], code);
  }
  for (const code of Object.keys(theirs.shell)) assert.ok(code in KEY_CODES, `the page lacks ${code}`);
  // Every key code the application can send is reachable from some physical key of the page.
  const mine = new Set(Object.values(KEY_CODES));
  for (const c of theirs.shellCodes) assert.ok(mine.has(c), `code ${c} of the application is never sent`);
  // And the host knows every code the page sends.
  const host = new Set(theirs.host);
  for (const [code, kc] of Object.entries(KEY_CODES)) assert.ok(host.has(kc), `host has no key ${kc} (${code})`);
});
