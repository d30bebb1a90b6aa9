// The person's part of a sign-in in the browser, as the program opened it: the sign-in page of
// the service, where the person types the e-mail and the password and presses Sign in, until the
// page says that the program is signed in. Every step the person takes is counted: each text
// typed, each click and each dialog the page raises.
//   node signin_steps_driver.mjs <page address> <screenshot folder> <e-mail> <password>
// Prints one JSON line: { steps: [what each step was], done, who, shot } or { error, steps }.
import { openPage } from './page_driver.mjs';

const [url, shots, email, password] = process.argv.slice(2);
const found = { steps: [] };
let browser;
try {
  const opened = await openPage({ control: '', shots, isPage: (u) => u.includes('/signin') });
  browser = opened.browser;
  const { page, until, shot } = opened;
  const step = (what) => found.steps.push(what);
  // A dialog is a question the person has to answer: it counts, and it is taken.
  page.on('dialog', (d) => { step('dialog: ' + d.message()); d.accept().catch(() => {}); });
  await page.goto(url);
  await until(() => !document.getElementById('start').hidden && document.getElementById('email').offsetHeight > 0, null, 30000);
  await page.click('#email');
  step('click: e-mail');
  await page.keyboard.type(email);
  step('type: e-mail');
  await page.click('#password');
  step('click: password');
  await page.keyboard.type(password);
  step('type: password');
  const go = await page.textContent('#go');
  await page.click('#go');
  step('click: ' + go);
  // Signed in: the page has handed the program its code and says so, or it says why not.
  await until(() => !document.getElementById('done').hidden || document.getElementById('error').textContent !== '', null, 60000);
  found.done = await page.evaluate(() => !document.getElementById('done').hidden);
  found.who = await page.textContent('#who');
  found.said = await page.textContent('#error');
  await shot('signin-steps-done');
  found.shot = 'signin-steps-done.png';
} catch (e) {
  found.error = String(e && e.stack ? e.stack : e);
}
if (browser) await browser.close();
console.log(JSON.stringify(found));
