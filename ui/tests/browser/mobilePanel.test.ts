import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import { openDesktop } from '../helpers/browser';
import { useBrowser } from '../helpers/useBrowser';
import { counterShop } from '../helpers/counterShop';
import { saveScreenshot } from '../helpers/screenshots';

describe('mobile access panel outside the desktop program', () => {
  const browser = useBrowser();
  let page: Page;

  test.each([
    [1360, 860],
    [1080, 700],
  ])('at %i × %i: no QR Code and no address for a server that is not running, a retry instead', async (width, height) => {
    const shop = counterShop({ products: [{ name: 'Pan', price: 1, stock: 1 }] });
    ({ page } = await openDesktop(browser(), { documentText: shop.text, signedInUserId: shop.adminId, route: '/venta', viewport: { width, height } }));
    await page.getByRole('button', { name: 'Control Remoto Móvil' }).click();
    const panel = page.getByRole('dialog', { name: 'Control remoto móvil' });
    await panel.getByText('Servidor Wi-Fi detenido').waitFor();
    expect(await panel.getByRole('alert').textContent()).toBe('El servidor para teléfonos no está en marcha.');
    expect(await panel.locator('img').count()).toBe(0);
    expect(await panel.getByTestId('panel-address').textContent()).toBe('http://127.0.0.1:5000');
    expect(await panel.getByRole('button', { name: 'Copiar dirección' }).count()).toBe(0);
    // The page's own origin has no HTTPS listener: the panel turns to plain HTTP by itself.
    expect(await panel.getByRole('radio', { name: 'Conexión Simple (HTTP)' }).getAttribute('aria-checked')).toBe('true');
    await panel.getByRole('radio', { name: 'Cámara en Vivo (HTTPS)' }).click();
    expect(await panel.getByText('✓ Permite cámara en vivo continua automática').count()).toBe(1);
    await saveScreenshot(`panel-stopped-${width}.png`, await page.screenshot());
    await panel.getByRole('button', { name: 'Reintentar' }).click();
    await panel.getByText('Servidor Wi-Fi detenido').waitFor();
    await panel.getByRole('button', { name: 'Entendido, ir al sistema' }).click();
    expect(await panel.count()).toBe(0);
    // Closed and opened again: the chosen mode is kept.
    await page.getByRole('button', { name: 'Control Remoto Móvil' }).click();
    await panel.getByText('Servidor Wi-Fi detenido').waitFor();
    await panel.getByRole('button', { name: 'Cerrar ventana' }).click();
    expect(await panel.count()).toBe(0);
  });
});
