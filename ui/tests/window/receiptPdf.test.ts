import { execFile, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { describe, expect, test } from 'vitest';
import { counterShop } from '../helpers/counterShop';
import { UserStartedWindow } from '../helpers/userStartedWindow';
import { visibleWindows, xdotool } from '../helpers/xInput';
import { saveScreenshot } from '../helpers/screenshots';

const run = promisify(execFile);
const appKey = 'Merkabo VIZ Rari';
const pointsPerMm = 72 / 25.4;

/** Page count and page size (points) of a finished PDF file, from pdfinfo; null while it is not one yet. */
async function pdfInfo(path: string): Promise<{ pages: number; width: number; height: number } | null> {
  if (!existsSync(path)) return null;
  try {
    const { stdout } = await run('pdfinfo', [path]);
    const pages = /^Pages:\s+(\d+)$/m.exec(stdout);
    const size = /^Page size:\s+([\d.]+) x ([\d.]+) pts/m.exec(stdout);
    if (!pages || !size) return null;
    return { pages: Number(pages[1]), width: Number(size[1]), height: Number(size[2]) };
  } catch {
    return null; // still being written
  }
}

async function screen(name: string): Promise<void> {
  if (process.env.MERKABO_SCREENSHOTS) await saveScreenshot(name, execFileSync('import', ['-window', 'root', 'png:-']));
}

// The program runs as a shopkeeper starts it: under WebDriver automation
// WebKit never hands window.print() to the host, so the paper and GTK's dialog
// would go untried. Every step of the sale and of the print is real input.
describe('a receipt printed to a PDF file from the real window', () => {
  test.each([
    { format: 'ticket', widthMm: 80, heightMm: [30, 200] as const },
    { format: 'a4', widthMm: 210, heightMm: [297, 297] as const },
  ])('$format: one page $widthMm mm wide', async ({ format, widthMm, heightMm }) => {
    const root = mkdtempSync(join(tmpdir(), 'merkabo-receipt-pdf-'));
    let program: UserStartedWindow | undefined;
    try {
      const shop = counterShop({
        products: [{ name: 'Aceite Fino 900 ml', price: 15.5, stock: 12, sku: 'ABC-123' }],
        sessions: [{ openingAmount: 100 }],
        settings: { receiptFormat: format },
      });
      for (const folder of [join(root, 'programdata', appKey), join(root, 'home'), join(root, 'documents')]) {
        mkdirSync(folder, { recursive: true });
      }
      writeFileSync(join(root, 'programdata', appKey, 'data.json'), shop.text);
      // GTK's "Print to File" writes output.pdf into the working folder when the
      // user has no documents folder; no print server: that printer is the only one.
      program = await UserStartedWindow.start(
        {
          PROGRAMDATA: join(root, 'programdata'),
          XDG_DATA_HOME: join(root, 'xdg'),
          XDG_CONFIG_HOME: join(root, 'config'),
          HOME: join(root, 'home'),
          CUPS_SERVER: join(root, 'no-print-server.sock'),
        },
        join(root, 'documents'),
      );
      await program.waitFor('document.readyState === "complete" && typeof window.merkaboHost === "object"');
      // Signed in on this computer before: the sale screen opens straight away.
      await program.evaluate(
        `localStorage.setItem("merkabo-pro-plus-session", ${JSON.stringify(shop.adminId)}); window.__oldPage = true;` +
          ` location.hash = "#/venta"; setTimeout(() => location.reload(), 0); true`,
      );
      await program.waitFor('!window.__oldPage && document.querySelector("[data-sale-grid] button") !== null', 30_000);

      await program.click(`[...document.querySelectorAll('[data-sale-grid] button')].find((b) => b.textContent.includes('Aceite Fino'))`);
      await program.waitFor('document.querySelector(".sale-line") !== null');
      await program.click(`[...document.querySelectorAll('.sale-cart button')].find((b) => b.textContent.startsWith('Cobrar'))`);
      await program.click(`[...document.querySelectorAll('.sale-done button')].find((b) => b.textContent === 'Imprimir comprobante')`);

      // GTK's print dialog, as the user sees it; they pick the printer and print.
      let dialog: string | undefined;
      const shown = Date.now() + 20_000;
      while (!dialog) {
        dialog = visibleWindows('^(Print|Imprimir)$')[0];
        if (!dialog && Date.now() > shown) throw new Error('No se abrió el diálogo de impresión');
        await new Promise((r) => setTimeout(r, 200));
      }
      xdotool('windowfocus', '--sync', dialog);
      xdotool('key', 'Down'); // "Print to File", the first printer of the list
      await new Promise((r) => setTimeout(r, 500));
      await screen(`window-print-dialog-${format}.png`);
      xdotool('key', 'Return'); // a chosen printer, activated: print

      const file = join(root, 'documents', 'output.pdf');
      const written = Date.now() + 30_000;
      let info = await pdfInfo(file);
      while (!info) {
        if (Date.now() > written) throw new Error('El PDF impreso no apareció');
        await new Promise((r) => setTimeout(r, 200));
        info = await pdfInfo(file);
      }
      expect(info.pages).toBe(1);
      expect(Math.abs(info.width / pointsPerMm - widthMm)).toBeLessThan(0.5);
      expect(info.height / pointsPerMm).toBeGreaterThanOrEqual(heightMm[0] - 0.5);
      expect(info.height / pointsPerMm).toBeLessThanOrEqual(heightMm[1] + 0.5);
      const { stdout: text } = await run('pdftotext', ['-layout', file, '-']);
      expect(text).toContain('V-0001');
      expect(text).toContain('Aceite Fino 900 ml');
      expect(text).toMatch(/TOTAL:?\s+Bs 15,50/i);
      if (process.env.MERKABO_SCREENSHOTS) {
        execFileSync('pdftoppm', ['-png', '-r', '100', '-singlefile', file, join(process.env.MERKABO_SCREENSHOTS, `window-printed-${format}`)]);
      }
    } finally {
      await program?.close();
      rmSync(root, { recursive: true, force: true });
    }
  });
});
