// Drives the headless Chromium that `vx oss login` opened: signs in at the
// authorization server's login form, gives consent, and prints where the
// browser ended up and what it shows, as one JSON line.
//   node drive.mjs <profile dir> <user>
import { connectToChromium } from '../login/devtools.mjs';

const [profile, user] = process.argv.slice(2);
const browser = await connectToChromium(profile);
try {
  const context = browser.contexts()[0];
  const page = context.pages()[0] || (await context.waitForEvent('page'));
  await page.waitForSelector('input[name=login]', { timeout: 30000 });
  await page.fill('input[name=login]', user);
  await page.fill('input[name=password]', 'any password');
  await Promise.all([page.waitForNavigation(), page.click('button[type=submit]')]);
  const callback = (u) => u.toString().startsWith('http://localhost:18900/auth/cognito/callback');
  if (!callback(page.url())) {
    await page.waitForSelector('input[name=prompt][value=consent]', { state: 'attached', timeout: 30000 });
    await Promise.all([page.waitForURL(callback, { timeout: 30000 }), page.click('button[type=submit]')]);
  }
  await page.waitForLoadState();
  console.log(JSON.stringify({ url: page.url(), text: await page.textContent('body') }));
} finally {
  await browser.close();
}
