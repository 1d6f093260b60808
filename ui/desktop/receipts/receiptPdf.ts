// The 80 mm PDF ticket. Positions are millimetres from the top left corner;
// y values are text baselines.

import { jsPDF } from 'jspdf';
import { formatDateTime, formatMoney, formatQty, truncateText } from '../../core';
import { lineAmount, paymentText, receiptFigures } from './receiptHtml';
import { asNumber, asText, type ReceiptSale, type ReceiptSettings } from './receiptTypes';

export const pdfPageWidth = 80;
const left = 6;
const right = 74;
const centre = 40;
const grey = 130;
/** Largest page side a PDF reader is guaranteed to accept (200 inches). */
const maxPageHeight = 5080;

/**
 * Page height for a receipt of n items: 120 mm plus 10 mm per item. Every item
 * takes 11 mm, so past about 50 items that height no longer holds the totals
 * and the thanks line; the page then grows to hold them with 8 mm to spare.
 */
export function pdfPageHeight(itemCount: number, hasDiscount: boolean): number {
  const nominal = 120 + 10 * itemCount;
  const footerBaseline = 34 + 11 * itemCount + tailHeight(hasDiscount);
  return Math.min(maxPageHeight, Math.max(nominal, footerBaseline + 8));
}

/** From the line under the items down to the thanks line's baseline. */
function tailHeight(hasDiscount: boolean): number {
  return 7 + 5 + (hasDiscount ? 5 : 0) + 8 + 7;
}

export function receiptPdf(sale: ReceiptSale, settings: ReceiptSettings): jsPDF {
  const { total, discount, subtotal } = receiptFigures(sale);
  const height = pdfPageHeight(sale.items.length, discount > 0);
  const doc = new jsPDF({ unit: 'mm', format: [pdfPageWidth, height], orientation: 'portrait' });
  doc.setProperties({ title: `Ticket ${asText(sale.number)}` });
  doc.setLineWidth(0.2);

  doc.setFont('helvetica', 'bold');
  doc.setFontSize(14);
  doc.setTextColor(0);
  doc.text(asText(settings.businessName), centre, 14, { align: 'center' });

  doc.setFont('helvetica', 'normal');
  doc.setFontSize(9);
  doc.text('Comprobante de venta', centre, 20, { align: 'center' });

  doc.setFontSize(8);
  doc.setTextColor(grey);
  doc.text(`${asText(sale.number)} · ${formatDateTime(asText(sale.createdAt))}`, centre, 25, { align: 'center' });
  doc.setTextColor(0);

  doc.setDrawColor(0);
  doc.line(left, 28, right, 28);

  let y = 34;
  doc.setFontSize(9);
  for (const item of sale.items) {
    // Only sales far beyond any counter's size need a second page.
    if (y + 4 > height - 6) {
      doc.addPage([pdfPageWidth, height], 'portrait');
      y = 14;
    }
    doc.text(truncateText(asText(item.name), 30), left, y);
    doc.text(`${formatQty(asNumber(item.qty))} x ${formatMoney(asNumber(item.unitPrice))}`, left, y + 4);
    doc.text(formatMoney(lineAmount(item)), right, y + 4, { align: 'right' });
    y += 11;
  }
  if (y + tailHeight(discount > 0) + 4 > height) {
    doc.addPage([pdfPageWidth, height], 'portrait');
    y = 14;
  }

  doc.line(left, y, right, y);
  y += 7;

  doc.setFontSize(9);
  doc.text('Subtotal', left, y);
  doc.text(formatMoney(subtotal), right, y, { align: 'right' });
  y += 5;
  if (discount > 0) {
    doc.text('Descuento', left, y);
    doc.text(`- ${formatMoney(discount)}`, right, y, { align: 'right' });
    y += 5;
  }

  doc.setFont('helvetica', 'bold');
  doc.setFontSize(12);
  doc.text('Total', left, y);
  doc.text(formatMoney(total), right, y, { align: 'right' });
  y += 8;

  doc.setFont('helvetica', 'normal');
  doc.setFontSize(9);
  doc.text(`Pago: ${paymentText(sale.payment)}`, left, y);
  y += 7;

  doc.setTextColor(grey);
  doc.setFontSize(8);
  doc.text('¡Gracias por su compra!', centre, y, { align: 'center' });
  return doc;
}

/** The PDF's bytes. */
export function receiptPdfBytes(sale: ReceiptSale, settings: ReceiptSettings): Uint8Array {
  return new Uint8Array(receiptPdf(sale, settings).output('arraybuffer'));
}
