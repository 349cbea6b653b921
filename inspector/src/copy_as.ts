// A selector as a line of each client, ready to paste.

function pythonString(text: string): string {
  return JSON.stringify(text);
}

function shellWord(text: string): string {
  return `'${text.replace(/'/g, `'\\''`)}'`;
}

export interface CopyLine { label: string; line: string }

export function copyLines(selector: string): CopyLine[] {
  return [
    { label: 'Python', line: `app.locator(${pythonString(selector)}).click()` },
    { label: 'CLI', line: `corvane do ${shellWord(selector)} click` },
    { label: 'WebDriver', line: `driver.find_element(By.CSS_SELECTOR, ${pythonString(selector)}).click()` },
    // Robot Framework separates arguments by two or more spaces: a selector's own blanks stay single.
    { label: 'Robot Framework', line: `Click Element    ${selector.replace(/ {2,}/g, ' ')}` },
  ];
}
