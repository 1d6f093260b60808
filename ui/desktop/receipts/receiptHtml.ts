// Printable receipt pages: an 80 mm roll ticket and a full A4 page.
//
// Everything that comes from the document goes through escapeHtml, including
// the sale number and the payment QR picture's data URL: a restored backup can
// hold any text there, and escaping a well-formed data URL leaves it as it is.

import { escapeHtml, formatDateTime, formatMoney, formatQty, paymentLabel } from '../../core';
import { asNumber, asText, type ReceiptItem, type ReceiptSale, type ReceiptSettings } from './receiptTypes';

/** Figures every layout prints, derived from the stored sale. */
export function receiptFigures(sale: ReceiptSale) {
  const total = asNumber(sale.total);
  const discount = asNumber(sale.discount);
  return { total, discount, subtotal: total + discount };
}

export function lineAmount(item: ReceiptItem): number {
  return asNumber(item.qty) * asNumber(item.unitPrice);
}

export function paymentText(payment: string): string {
  return asText(paymentLabel(payment)) || asText(payment);
}

/** The receipt page for the sale, in the layout chosen by the settings. */
export function receiptHtml(sale: ReceiptSale, settings: ReceiptSettings): string {
  return asText(settings.receiptFormat) === 'a4' ? a4Html(sale, settings) : ticketHtml(sale, settings);
}

const e = (value: unknown) => escapeHtml(asText(value));

function page(title: string, style: string, body: string, paper: 'roll' | 'a4'): string {
  return `<!DOCTYPE html>
<html lang="es" data-paper="${paper}">
<head>
<meta charset="utf-8">
<title>${title}</title>
<style>${style}</style>
</head>
<body>
${body}
</body>
</html>
`;
}

// A roll ticket's page is as long as its content. CSS cannot say "automatic
// height" for a printed page, so the page rule below is only the fallback and
// fitRollPaper sets the real length once the ticket is laid out.
const ticketStyle = `
@page { size: 80mm 297mm; margin: 0; }
html { margin: 0; padding: 0; background: #fff; }
body {
  width: 76mm; margin: 0 auto; padding: 6mm 2mm;
  font-family: "Courier New", Courier, monospace; font-size: 12px; line-height: 1.35;
  color: #000; background: #fff;
}
.center { text-align: center; }
.business { font-weight: bold; font-size: 15px; }
.heading { font-size: 11px; }
.date { font-size: 10px; }
.divider { border: 0; border-top: 1px dashed #000; margin: 6px 0; height: 0; }
.row { display: flex; justify-content: space-between; align-items: baseline; gap: 2mm; }
.item-name { font-weight: bold; max-width: 48mm; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.item-amount { font-weight: bold; white-space: nowrap; }
.item-detail { padding-left: 2mm; font-size: 11px; color: #333; }
.amount { white-space: nowrap; }
.grand { font-size: 15px; font-weight: bold; }
.payment { font-size: 11px; }
.qr { text-align: center; margin-bottom: 8px; }
.qr img { display: block; margin: 0 auto; width: 38mm; height: 38mm; object-fit: contain; }
.qr-caption { font-size: 10px; }
.qr-text { font-size: 9px; white-space: pre-line; overflow-wrap: anywhere; }
.footer { text-align: center; font-size: 10px; }
`;

function ticketHtml(sale: ReceiptSale, settings: ReceiptSettings): string {
  const { total, discount, subtotal } = receiptFigures(sale);
  const items = sale.items
    .map(
      (item) => `<div class="item">
<div class="row"><span class="item-name">${e(item.name)}</span><span class="item-amount">${escapeHtml(formatMoney(lineAmount(item)))}</span></div>
<div class="item-detail">${escapeHtml(formatQty(asNumber(item.qty)))} x ${escapeHtml(formatMoney(asNumber(item.unitPrice)))}</div>
</div>`,
    )
    .join('\n');
  const discountRow =
    discount > 0 ? `<div class="row"><span>Descuento:</span><span class="amount">- ${escapeHtml(formatMoney(discount))}</span></div>\n` : '';
  const qrImage = asText(settings.paymentQrImage);
  const qrText = asText(settings.paymentQrText);
  const qr = qrImage
    ? `<div class="qr">
<img src="${e(qrImage)}" alt="QR de pago">
<div class="qr-caption">Escanea para pagar</div>
${qrText ? `<div class="qr-text">${e(qrText)}</div>\n` : ''}</div>\n`
    : '';
  const whatsapp = asText(settings.whatsappNumber);
  return page(
    `Ticket ${e(sale.number)}`,
    ticketStyle,
    `<div class="center">
<div class="business">${e(settings.businessName)}</div>
<div class="heading">Comprobante de Venta</div>
<div class="number">${e(sale.number)}</div>
<div class="date">${escapeHtml(formatDateTime(asText(sale.createdAt)))}</div>
</div>
<hr class="divider">
${items}
<hr class="divider">
<div class="row"><span>Subtotal:</span><span class="amount">${escapeHtml(formatMoney(subtotal))}</span></div>
${discountRow}<div class="row grand"><span>TOTAL:</span><span class="amount">${escapeHtml(formatMoney(total))}</span></div>
<hr class="divider">
<div class="payment">Pago: <b>${e(paymentText(sale.payment))}</b></div>
<hr class="divider">
${qr}<div class="footer">
<div>¡Gracias por su compra!</div>
${whatsapp ? `<div>WhatsApp: ${e(whatsapp)}</div>\n` : ''}</div>`,
    'roll',
  );
}

const a4Style = `
@page { size: A4 portrait; margin: 15mm; }
html { margin: 0; padding: 0; background: #fff; }
body {
  margin: 0; padding: 20px;
  font-family: system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif;
  font-size: 13px; line-height: 1.4; color: #1A1A1A; background: #fff;
  -webkit-print-color-adjust: exact; print-color-adjust: exact;
}
.header { display: flex; justify-content: space-between; align-items: flex-start; gap: 24px; padding-bottom: 16px; border-bottom: 2px solid #2E7D32; }
.business { margin: 0; font-size: 24px; color: #2E7D32; line-height: 1.2; }
.subtitle { font-size: 12px; color: #666; margin-top: 4px; }
.contact { font-size: 12px; color: #666; margin-top: 2px; }
.doc-box { border: 1px solid #E0E0E0; background: #FAFAFA; border-radius: 8px; padding: 12px 16px; text-align: right; min-width: 180px; }
.doc-kind { font-size: 16px; letter-spacing: 1px; }
.doc-number { font-size: 18px; font-weight: bold; color: #2E7D32; }
.doc-date { font-size: 12px; color: #777; }
.info { display: flex; margin-top: 20px; border: 1px solid #E0E0E0; border-radius: 8px; }
.info > div { flex: 1; padding: 10px 14px; }
.info > div + div { border-left: 1px solid #E0E0E0; }
.label { font-size: 11px; text-transform: uppercase; letter-spacing: 0.5px; color: #777; }
.info-value { font-weight: 600; margin-top: 2px; }
table { width: 100%; border-collapse: collapse; margin-top: 20px; }
th { background: #F5F5F5; font-size: 12px; text-align: left; padding: 8px 10px; border-bottom: 1px solid #E0E0E0; }
td { padding: 8px 10px; border-bottom: 1px solid #EEEEEE; vertical-align: top; }
tbody tr:nth-child(even) td { background: #FAFAFA; }
.c-qty { width: 80px; text-align: center; }
.c-price { width: 110px; text-align: right; }
.c-amount { width: 120px; text-align: right; }
.item-name, .strong { font-weight: bold; }
.bottom { display: flex; justify-content: space-between; align-items: flex-start; gap: 24px; margin-top: 24px; }
.qr-box { display: flex; align-items: center; gap: 12px; max-width: 320px; border: 1px dashed #BDBDBD; border-radius: 8px; padding: 10px; }
.qr-box img { width: 76px; height: 76px; object-fit: contain; flex: none; background: #fff; }
.qr-title { font-size: 11px; font-weight: bold; color: #2E7D32; }
.qr-text { font-size: 11px; color: #555; white-space: pre-line; overflow-wrap: anywhere; }
.totals { width: 280px; flex: none; }
.totals .row { display: flex; justify-content: space-between; padding: 4px 0; }
.totals .discount .amount { color: #C62828; }
.totals .grand { margin-top: 6px; padding-top: 8px; border-top: 2px solid #2E7D32; font-size: 16px; font-weight: bold; }
.totals .grand .amount { color: #2E7D32; }
.footer { margin-top: 40px; padding-top: 12px; border-top: 1px solid #E0E0E0; text-align: center; font-size: 11px; color: #888; }
.footer p { margin: 2px 0; }
`;

function a4Html(sale: ReceiptSale, settings: ReceiptSettings): string {
  const { total, discount, subtotal } = receiptFigures(sale);
  const whatsapp = asText(settings.whatsappNumber);
  const qrImage = asText(settings.paymentQrImage);
  const qrText = asText(settings.paymentQrText);
  const rows = sale.items
    .map(
      (item) => `<tr>
<td class="item-name">${e(item.name)}</td>
<td class="c-qty">${escapeHtml(formatQty(asNumber(item.qty)))}</td>
<td class="c-price">${escapeHtml(formatMoney(asNumber(item.unitPrice)))}</td>
<td class="c-amount strong">${escapeHtml(formatMoney(lineAmount(item)))}</td>
</tr>`,
    )
    .join('\n');
  const qrBox = qrImage
    ? `<div class="qr-box">
<img src="${e(qrImage)}" alt="QR de pago">
<div><div class="qr-title">Cobro con QR Digital</div><div class="qr-text">${qrText ? e(qrText) : 'Escanea con tu banco móvil'}</div></div>
</div>`
    : '<div class="qr-empty"></div>';
  const discountRow =
    discount > 0
      ? `<div class="row discount"><span>Descuento</span><span class="amount">- ${escapeHtml(formatMoney(discount))}</span></div>\n`
      : '';
  return page(
    `Comprobante ${e(sale.number)} - ${e(settings.businessName)}`,
    a4Style,
    `<div class="header">
<div>
<h1 class="business">${e(settings.businessName)}</h1>
<div class="subtitle">Comprobante de Venta Electrónico</div>
${whatsapp ? `<div class="contact">WhatsApp / Contacto: ${e(whatsapp)}</div>\n` : ''}</div>
<div class="doc-box">
<div class="doc-kind">COMPROBANTE</div>
<div class="doc-number">${e(sale.number)}</div>
<div class="doc-date">${escapeHtml(formatDateTime(asText(sale.createdAt)))}</div>
</div>
</div>
<div class="info">
<div><div class="label">Método de Pago</div><div class="info-value">${e(paymentText(sale.payment))}</div></div>
<div><div class="label">Estado de Emisión</div><div class="info-value">Completado / Venta Registrada</div></div>
</div>
<table>
<thead><tr><th>Ítem / Descripción</th><th class="c-qty">Cantidad</th><th class="c-price">Precio Unit.</th><th class="c-amount">Importe</th></tr></thead>
<tbody>
${rows}
</tbody>
</table>
<div class="bottom">
${qrBox}
<div class="totals">
<div class="row"><span>Subtotal</span><span class="amount">${escapeHtml(formatMoney(subtotal))}</span></div>
${discountRow}<div class="row grand"><span>TOTAL</span><span class="amount">${escapeHtml(formatMoney(total))}</span></div>
</div>
</div>
<div class="footer">
<p>¡Gracias por su compra y preferencia!</p>
<p>Documento generado automáticamente por Merkabo VIZ Rari.</p>
</div>`,
    'a4',
  );
}

/**
 * Gives a laid-out roll ticket a printed page exactly as long as its content
 * (plus 2 mm). Self-contained, so it can also run inside a page on its own.
 */
export function fitRollPaper(doc: Document): void {
  if (doc.documentElement.getAttribute('data-paper') !== 'roll' || !doc.body || !doc.head) return;
  // Measured here rather than through rollLengthMm: the function's text is
  // also run inside a page on its own, where no other name of this module exists.
  const heightPx = doc.body.getBoundingClientRect().height;
  if (!(heightPx > 0)) return;
  const heightMm = Math.ceil((heightPx * 25.4) / 96) + 2;
  const rule = doc.createElement('style');
  rule.textContent = `@page { size: 80mm ${heightMm}mm; margin: 0; }`;
  doc.head.appendChild(rule);
}

/** A laid-out roll ticket's length in whole millimetres (content plus 2 mm, as fitRollPaper gives it), or null before layout. */
function rollLengthMm(doc: Document): number | null {
  const heightPx = doc.body?.getBoundingClientRect().height ?? 0;
  if (!(heightPx > 0)) return null;
  return Math.ceil((heightPx * 25.4) / 96) + 2;
}

/** A printed page's paper in millimetres, as the desktop host takes it. */
export interface PrintPaper {
  widthMm: number;
  heightMm: number;
  marginMm: number;
}

/**
 * The paper a laid-out receipt prints on: the roll ticket 80 mm wide and as
 * long as its content, the A4 page with its 15 mm margins; null for a page
 * that is not a receipt. The desktop's printing takes the paper from here,
 * because it ignores the page rules of CSS.
 */
export function receiptPaper(doc: Document): PrintPaper | null {
  const kind = doc.documentElement.getAttribute('data-paper');
  if (kind === 'a4') return { widthMm: 210, heightMm: 297, marginMm: 15 };
  if (kind !== 'roll') return null;
  const heightMm = rollLengthMm(doc);
  return heightMm === null ? null : { widthMm: 80, heightMm, marginMm: 0 };
}
