// Works the diagnostic page the way a technician does (labels, buttons) and reads back what the
// page shows for a call.

import fs from 'node:fs';
import path from 'node:path';

export class DiagnosticPage {
  constructor(APage) {
    this.page = APage;
    /** Every address the page has asked for, in order. */
    this.requested = [];
    APage.on('request', (request) => this.requested.push(request.url()));
  }

  /** Loads the page from the static server's origin, or from a file:// address; AQuery after "?". */
  async open(AOrigin, AQuery = '') {
    const address = AOrigin.startsWith('file:') ? AOrigin : `${AOrigin}/index.html`;
    await this.page.goto(AQuery ? `${address}?${AQuery}` : address);
  }

  /** Fills the service address and the optional user name and password. */
  async connect({ address, user = '', password = '' }) {
    await this.page.getByLabel('Service address').fill(address);
    await this.page.getByLabel('User name (optional)').fill(user);
    await this.page.getByLabel('Password (optional)').fill(password);
  }

  /** Fills a field found by its label. */
  async fill(ALabel, AValue) {
    await this.page.getByLabel(ALabel, { exact: true }).fill(AValue);
  }

  /**
   * Clicks a button (or, with AKeyboard, focuses it and presses Enter), waits for the call's result
   * to be complete and returns what it shows.
   */
  async call(AButton, { keyboard = false } = {}) {
    const results = this.page.locator('#result-list > li');
    const before = await results.count();
    const button = this.page.getByRole('button', { name: AButton, exact: true });
    if (keyboard) {
      await button.focus();
      await this.page.keyboard.press('Enter');
    } else {
      await button.click();
    }
    return this.newestResult(before, button);
  }

  /**
   * Clicks "Send again with the same key" in the newest result, waits for the new result and
   * returns what it shows.
   */
  async repeat() {
    const results = this.page.locator('#result-list > li');
    const before = await results.count();
    const button = results.first().getByRole('button', { name: 'Send again with the same key' });
    await button.click();
    return this.newestResult(before, button);
  }

  // Waits until a result beyond ABefore is complete; what it shows, and the outcome beside AButton.
  async newestResult(ABefore, AButton) {
    const results = this.page.locator('#result-list > li');
    await this.page.waitForFunction((count) => {
      const items = document.querySelectorAll('#result-list > li');
      return items.length > count && !items[0].hasAttribute('aria-busy');
    }, ABefore);
    const beside = await AButton.evaluate((node) => {
      const link = node.closest('.row').querySelector('.outcome a');
      return link && { text: link.textContent, target: link.getAttribute('href'), focused: document.activeElement === node };
    });
    const shown = await results.first().evaluate((entry) => {
      const text = (selector) => entry.querySelector(selector)?.textContent ?? undefined;
      const box = (field) => {
        const node = entry.querySelector(`[data-field=${field}]`);
        if (!node) return undefined;
        const style = getComputedStyle(node);
        return {
          kind: ['error', 'warning', 'ok'].find((kind) => node.classList.contains(kind)),
          items: [...node.querySelectorAll('li')].map((item) => item.textContent),
          text: node.textContent,
          visible: node.offsetHeight > 0 && style.visibility === 'visible',
        };
      };
      return {
        call: entry.dataset.call,
        cause: entry.dataset.cause,
        jobOutcome: entry.dataset.jobOutcome,
        jobStateKind: ['error', 'note'].find((kind) => entry.querySelector('.job-state')?.classList.contains(kind)),
        lna: text('.lna'),
        outcome: entry.dataset.outcome,
        status: entry.dataset.status,
        badge: text('.status'),
        elapsed: text('.elapsed'),
        answer: text('.answer-body'),
        errorMessage: text('.error-message'),
        explanation: text('.explanation'),
        fiscErrors: box('fiscErrors'),
        fiscWarnings: box('fiscWarnings'),
        media: [...entry.querySelectorAll('table.media tr')].slice(1).map((row) =>
          [...row.querySelectorAll('td')].map((cell) => cell.textContent)),
        causes: [...entry.querySelectorAll('.causes li')].map((item) => item.textContent),
        key: text('.job-key .value'),
        replayed: entry.dataset.replayed === 'true' ? text('.replayed') : undefined,
        jobState: entry.dataset.jobState,
        jobStateText: text('.job-state'),
        jobMedia: [...entry.querySelectorAll('table.job-media tr')].slice(1).map((row) =>
          [...row.querySelectorAll('td')].map((cell) => cell.textContent)),
        links: [...entry.querySelectorAll('.causes a')].map((link) => link.href),
        id: entry.id,
      };
    });
    return { ...shown, beside };
  }

  /** Saves a picture of the whole page; returns its path. */
  async screenshot(AFolder, AName) {
    fs.mkdirSync(AFolder, { recursive: true });
    const file = path.join(AFolder, `browser-${AName.replace(/[^A-Za-z0-9]+/g, '-')}.png`);
    // From the top, where the results panel sits on a wide page.
    await this.page.evaluate(() => window.scrollTo(0, 0));
    await this.page.screenshot({ path: file, fullPage: true });
    return file;
  }
}
