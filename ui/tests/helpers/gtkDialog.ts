import { execFileSync } from 'node:child_process';
import { existsSync, statSync } from 'node:fs';
import { until } from './waiting';
import { exactTitle, visibleWindows, xdotool } from './xInput';

// The program's file dialogs are GTK windows of their own, outside the web
// view that WebDriver drives: these helpers find them on the X display and
// answer them with real key presses (XTEST, through xdotool), as a user would.

/** The titles the program gives its two file dialogs. */
export const SAVE_TITLE = 'Guardar como';
export const OPEN_TITLE = 'Abrir';

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** The X windows now shown whose title is exactly `title` (GTK's hidden leader windows left out). */
function dialogWindows(title: string): string[] {
  return visibleWindows(exactTitle(title));
}

/** Waits for exactly one dialog with this title and returns its window. */
export async function waitForDialog(title: string, timeoutMs = 20_000): Promise<string> {
  return until(`el diálogo «${title}»`, () => {
    const found = dialogWindows(title);
    return found.length === 1 ? found[0] : null;
  }, timeoutMs);
}

/** Waits until no dialog with this title is shown any more. */
export async function waitForDialogClosed(title: string, timeoutMs = 20_000): Promise<void> {
  await until(`que se cierre «${title}»`, () => dialogWindows(title).length === 0, timeoutMs);
}

/** Gives the dialog the keyboard (there is no window manager under Xvfb to do it on a click). */
function focus(window: string): void {
  xdotool('windowraise', window);
  xdotool('windowfocus', '--sync', window);
}

function keys(...names: string[]): void {
  xdotool('key', '--clearmodifiers', ...names);
}

/**
 * Types a path into the focused text field. GTK's file name fields complete
 * inline (the completed part selected, replaced by the next key), so the path
 * goes in one key at a time and the field's final text is exactly what was typed.
 */
function typePath(path: string): void {
  xdotool('type', '--delay', '25', '--clearmodifiers', path);
}

/**
 * Answers the open "Guardar como" dialog with a full path: the name field
 * takes a path as well as a name. Waits until the dialog has closed.
 */
export async function saveAs(path: string, timeoutMs = 20_000): Promise<void> {
  const window = await waitForDialog(SAVE_TITLE, timeoutMs);
  // The folder's list is still loading for a moment after the dialog shows.
  await sleep(300);
  focus(window);
  keys('ctrl+a');
  typePath(path);
  await sleep(200);
  keys('Return');
  await waitForDialogClosed(SAVE_TITLE, timeoutMs);
}

/** Closes the open dialog with this title as a user does with Escape, choosing nothing. */
export async function cancelDialog(title: string, timeoutMs = 20_000): Promise<void> {
  const window = await waitForDialog(title, timeoutMs);
  await sleep(300);
  focus(window);
  keys('Escape');
  await waitForDialogClosed(title, timeoutMs);
}

/**
 * Answers the open "Abrir" dialog with a file: Ctrl+L brings up the location
 * field, the path is typed, Return opens it. Waits until the dialog has closed.
 */
export async function openPath(path: string, timeoutMs = 20_000): Promise<void> {
  const window = await waitForDialog(OPEN_TITLE, timeoutMs);
  await sleep(300);
  focus(window);
  keys('ctrl+l');
  await sleep(200);
  keys('ctrl+a');
  typePath(path);
  await sleep(200);
  keys('Return');
  await waitForDialogClosed(OPEN_TITLE, timeoutMs);
}

/** Waits until a file exists and its size has stopped changing. */
export async function waitForFile(path: string, timeoutMs = 30_000): Promise<void> {
  let last = -1;
  await until(`el archivo ${path}`, () => {
    if (!existsSync(path)) return false;
    const size = statSync(path).size;
    const settled = size > 0 && size === last;
    last = size;
    return settled;
  }, timeoutMs);
}

/** The whole X screen (the window and any dialog over it) as PNG. */
export function screenPng(): Buffer {
  return execFileSync('import', ['-window', 'root', 'png:-'], { maxBuffer: 64 * 1024 * 1024 });
}
