// SPDX-License-Identifier: MIT
// Firefox for the walkthrough's tests, driven by puppeteer-core over WebDriver BiDi, which Firefox
// speaks itself: browsers.py starts it as
//   node firefox.js NODE_MODULES SETTINGS
// SETTINGS being JSON (firefox, profile, environment, prefs, viewport), then writes one command
// a line on standard input, as JSON, and reads each one's answer, a line of JSON, {value} or
// {error}, on standard output.
"use strict";

const path = require("node:path");
const readline = require("node:readline");

const puppeteer = require(path.join(process.argv[2], "puppeteer-core"));
const settings = JSON.parse(process.argv[3]);

// Each call to Firefox has this long, as each Selenium call has in browsers.py.
const timeout = 60000;

async function main() {
  const browser = await puppeteer.launch({
    browser: "firefox", executablePath: settings.firefox, headless: true,
    userDataDir: settings.profile, env: settings.environment, extraPrefsFirefox: settings.prefs,
    protocolTimeout: timeout, timeout,
  });
  const [page] = await browser.pages();
  page.setDefaultTimeout(timeout);
  await page.setViewport(settings.viewport);
  const problems = [];
  page.on("console", (message) => {
    if (["warn", "error", "assert"].includes(message.type())) {
      problems.push(`console: ${message.text()}`);
    }
  });
  page.on("pageerror", (error) => problems.push(`error: ${error.message}`));
  page.on("request", (request) => problems.push(`request: ${request.url()}`));
  page.on("dialog", async (dialog) => {
    problems.push(`dialog: ${dialog.message()}`);
    await dialog.dismiss();
  });

  const commands = {
    get: ({url}) => page.goto(url, {waitUntil: "load"}).then(() => null),
    // A function's body, with its arguments, as Selenium's execute_script takes them.
    script: ({source, args}) =>
      page.evaluate(`(function () {\n${source}\n}).apply(null, ${JSON.stringify(args)})`),
    key: ({key}) => page.keyboard.press(key).then(() => null),
    click: ({id}) => page.click(`#${id}`).then(() => null),
    screenshot: () => page.screenshot({encoding: "base64"}),
    // Everything logged, asked or requested since the last call (requests the caller sorts).
    problems: () => problems.splice(0),
    quit: () => browser.close().then(() => null),
  };
  process.stdout.write(JSON.stringify({value: "started"}) + "\n");
  for await (const line of readline.createInterface({input: process.stdin})) {
    const command = JSON.parse(line);
    let answer;
    try {
      const value = await commands[command.do](command);
      answer = {value: value === undefined ? null : value};
    } catch (error) {
      answer = {error: `${command.do}: ${error.message}`};
    }
    process.stdout.write(JSON.stringify(answer) + "\n");
    if (command.do === "quit") break;
  }
}

main().catch((error) => {
  process.stdout.write(JSON.stringify({error: `starting Firefox: ${error.message}`}) + "\n");
  process.exit(1);
});
