// Names of 110 characters at the window's smallest size (900 by 600): every list and drop-down
// cuts them with an ellipsis and gives the full name as the hover tip, and nothing scrolls sideways.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { ada, eventually, nav, signedIn, startBrowser } from './harness.mjs';

let browser;
before(async () => {
  browser = await startBrowser();
});
after(() => browser?.close());

const SMALLEST = { width: 900, height: 600 };
const words = 'lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut labore et dolore magna aliqua';
// One name with blanks to break at, one without any.
const spaced = (label) => `${label} ${words}`.slice(0, 110);
const solid = (label) => `${label}_${'W'.repeat(110)}`.slice(0, 110);

const names = {
  project: spaced('Project'),
  project2: solid('Project'),
  task: solid('Task'),
  task2: spaced('Task'),
  org: solid('Org'),
  org2: spaced('Second org'),
  first: solid('First'),
  email: `${solid('mail').slice(0, 100)}@x.test`,
  app: solid('App'),
  title: solid('Title'),
  url: `https://example.test/${'a'.repeat(89)}`,
};
const allNames = Object.values(names);
for (const name of allNames) assert.ok(name.length >= 107, name);

const at = new Date().toISOString();
const answers = signedIn({
  get_current_user: {
    value: {
      user: { ...ada, firstName: names.first, lastName: '', email: names.email },
      memberships: [
        { organization: { id: 'o1', name: names.org }, role: 'admin' },
        { organization: { id: 'o2', name: names.org2 }, role: 'member' },
      ],
    },
  },
  get_projects: { value: [{ id: 'p1', name: names.project, isDefault: true }, { id: 'p2', name: names.project2 }] },
  get_tasks: { value: [{ id: 't1', title: names.task }, { id: 't2', title: names.task2 }] },
  get_app_activity_today: { value: null },
  get_app_activity_local: {
    value: [
      { appName: names.app, windowTitle: names.title, url: names.url, category: 'browser', startedAt: at, endedAt: at, durationSeconds: 60 },
      { appName: names.app, windowTitle: names.title, url: null, category: 'app', startedAt: at, endedAt: at, durationSeconds: 30 },
    ],
  },
  get_manual_time_requests: {
    value: [{ id: 'r1', date: '2025-01-05', requestedSeconds: 60, reason: solid('Reason'), status: 'rejected', reviewNotes: solid('Notes'), project: { name: names.project }, task: { title: names.task } }],
  },
});

// What breaks the rule, as readable lines, and how many boxes showing a long name were seen.
function inspect(page, longNames) {
  return page.evaluate((longNames) => {
    const problems = [];
    const describe = (el) => `${el.tagName.toLowerCase()}${el.dataset.testid ? `[${el.dataset.testid}]` : ''} "${(el.textContent ?? '').slice(0, 30)}"`;
    for (const el of [document.documentElement, ...document.querySelectorAll('*')]) {
      const style = getComputedStyle(el);
      const scrolls = el === document.documentElement || style.overflowX === 'auto' || style.overflowX === 'scroll';
      if (scrolls && el.scrollWidth > el.clientWidth) problems.push(`scrolls sideways: ${describe(el)} ${el.scrollWidth} > ${el.clientWidth}`);
      if (el.getBoundingClientRect().right > window.innerWidth) problems.push(`past the window's edge: ${describe(el)}`);
    }
    let seen = 0;
    for (const el of document.querySelectorAll('body *:not(option):not(select)')) {
      const own = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join('');
      const name = longNames.find((n) => own.includes(n));
      if (!name) continue;
      seen++;
      const style = getComputedStyle(el);
      const cut = style.textOverflow === 'ellipsis' && style.whiteSpace === 'nowrap' && el.scrollWidth > el.clientWidth;
      if (!cut) problems.push(`not cut with an ellipsis: ${describe(el)}`);
      // The workspace button keeps its own tip ("Click to switch workspace"); its list has the names.
      if (el.dataset.testid === 'workspace-title') continue;
      const tip = el.closest('[title]')?.getAttribute('title') ?? '';
      if (!tip.includes(name)) problems.push(`no full name as the tip: ${describe(el)} (tip "${tip.slice(0, 30)}")`);
    }
    for (const select of document.querySelectorAll('select')) {
      for (const option of select.options) {
        const name = longNames.find((n) => option.title === n);
        if (option.value === '') continue;
        if (!name) problems.push(`option without its full name as the tip: "${option.text.slice(0, 30)}"`);
        else if (!option.text.endsWith('…') || option.text.length > 60) problems.push(`option not cut: "${option.text.slice(0, 30)}"`);
        else seen++;
      }
      const chosen = select.selectedOptions[0];
      if (chosen && chosen.value !== '' && select.title !== chosen.title) problems.push(`drop-down without the chosen name as the tip: ${select.ariaLabel}`);
      if (select.scrollWidth > select.clientWidth + 1 && getComputedStyle(select).textOverflow !== 'ellipsis') {
        problems.push(`drop-down text not cut with an ellipsis: ${select.ariaLabel}`);
      }
    }
    return { problems, seen };
  }, longNames);
}

async function holds(page, where, atLeast) {
  const { problems, seen } = await inspect(page, allNames);
  assert.deepEqual(problems, [], where);
  assert.ok(seen >= atLeast, `${where}: ${seen} long names seen, expected at least ${atLeast}`);
}

describe('long names', () => {
  test('every list and drop-down cuts long names at the smallest window, with the full name as the tip', async () => {
    const { page, close } = await browser.open(answers, { viewport: SMALLEST });
    try {
      await eventually(async () => assert.equal(await page.getByLabel('Current Task').inputValue(), 't1'));
      // Sidebar (name, workspace), picker, its two options, and both drop-downs' four choices.
      await page.getByTestId('workspace-picker').getByRole('button').first().click();
      await page.getByTestId('workspace-picker').getByRole('option').nth(1).waitFor();
      await holds(page, 'timer', 9);
      await browser.shot(page, 'long-names-timer');

      await nav(page, 'Projects').click();
      await page.getByTestId('project-card').nth(1).waitFor();
      await page.getByTestId('project-card').first().getByRole('button').click();
      await page.getByTestId('project-tasks').getByText(names.task2).waitFor();
      await holds(page, 'projects', 6);

      await nav(page, 'Activity').click();
      await page.getByTestId('activity-row').nth(1).waitFor();
      await holds(page, 'activity', 6);

      await nav(page, 'Manual Time').click();
      await page.getByTestId('request-row').waitFor();
      await page.getByLabel('Project').selectOption('p1');
      await eventually(async () => assert.equal(await page.getByLabel('Task (optional)').locator('option').count(), 3));
      await page.getByLabel('Task (optional)').selectOption('t2');
      await holds(page, 'manual time', 6);
      await browser.shot(page, 'long-names-manual-time');

      await nav(page, 'Settings').click();
      await page.getByTestId('card-Account').waitFor();
      await holds(page, 'settings', 5);
    } finally {
      await close();
    }
  });
});
