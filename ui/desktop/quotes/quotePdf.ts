// The quote as an A4 document: header with the business and the quote's
// number and dates, the customer, the table of lines, the totals and the
// notes. Positions are millimetres from the top left corner; y values are
// text baselines. The totals and the notes never run into the footer line:
// when they do not fit under the table they start a new page.

import { jsPDF } from 'jspdf';
import { autoTable } from 'jspdf-autotable';
import { formatMoney, formatShortDate, round2, type Quote, type Settings } from '../../core';
import { quoteItems } from './quoteMath';

type Rgb = [number, number, number];
const ink: Rgb = [15, 23, 42];
const grey: Rgb = [100, 116, 139];
const footerGrey: Rgb = [148, 163, 184];

export const FOOTER_Y = 280;
/** Nothing but the footer is written below this baseline. */
export const CONTENT_BOTTOM = 272;
/** Where the totals or the notes start on a page of their own. */
const TOP_OF_NEW_PAGE = 20;
const NOTES_WIDTH = 120;
const NOTES_LINE = 3.8;

function amount(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : value === null || value === undefined ? '' : String(value);
}

function plainQty(n: number): string {
  return String(n === 0 ? 0 : n);
}

export function quotePdfFileName(quote: Quote): string {
  return `Cotizacion-${text(quote.number)}.pdf`;
}

function setStyle(doc: jsPDF, style: 'normal' | 'bold' | 'italic', size: number, colour: Rgb) {
  doc.setFont('helvetica', style);
  doc.setFontSize(size);
  doc.setTextColor(...colour);
}

function footer(doc: jsPDF) {
  setStyle(doc, 'italic', 8, footerGrey);
  doc.text('Gracias por su preferencia.', 14, FOOTER_Y);
}

export function quotePdf(quote: Quote, settings: Pick<Settings, 'businessName' | 'whatsappNumber'>): jsPDF {
  const doc = new jsPDF({ unit: 'mm', format: 'a4', orientation: 'portrait' });
  doc.setProperties({ title: `Cotización ${text(quote.number)}` });

  setStyle(doc, 'bold', 18, ink);
  doc.text(text(settings.businessName), 14, 20);
  const contact = text(settings.whatsappNumber).trim();
  if (contact) {
    setStyle(doc, 'normal', 9, grey);
    doc.text(`Contacto: ${contact}`, 14, 26);
  }
  setStyle(doc, 'bold', 14, ink);
  doc.text(`COTIZACIÓN N.º ${text(quote.number)}`, 140, 20);
  setStyle(doc, 'normal', 9, grey);
  doc.text(`Fecha: ${formatShortDate(text(quote.createdAt))}`, 140, 26);
  doc.text(`Válida hasta: ${formatShortDate(text(quote.validUntil))}`, 140, 31);

  doc.setLineWidth(0.5);
  doc.setDrawColor(226, 232, 240);
  doc.line(14, 36, 196, 36);

  setStyle(doc, 'bold', 10, ink);
  doc.text('CLIENTE:', 14, 43);
  setStyle(doc, 'normal', 10, ink);
  doc.text(text(quote.customerName), 35, 43);
  const phone = text(quote.customerPhone).trim();
  if (phone) {
    setStyle(doc, 'normal', 9, grey);
    doc.text(`Teléfono / WhatsApp: ${phone}`, 35, 48);
  }

  const items = quoteItems(quote);
  autoTable(doc, {
    startY: phone ? 54 : 49,
    theme: 'plain',
    // The bottom margin keeps the rows clear of the footer line.
    margin: { left: 14, right: 14, bottom: 297 - CONTENT_BOTTOM },
    head: [['#', 'Descripción del Producto', 'Cant.', 'Precio Unit.', 'Subtotal']],
    body: items.map((item, i) => [
      String(i + 1),
      text(item.name),
      plainQty(amount(item.qty)),
      formatMoney(amount(item.unitPrice)),
      formatMoney(round2(amount(item.qty) * amount(item.unitPrice))),
    ]),
    headStyles: { fillColor: [241, 245, 249], textColor: [30, 41, 59], fontStyle: 'bold', fontSize: 9, cellPadding: 2.5 },
    bodyStyles: { textColor: [51, 65, 85], fontSize: 9, cellPadding: 2.5 },
    columnStyles: {
      0: { cellWidth: 10, halign: 'center' },
      // 92 rather than 95: the five columns then fit between the 14 mm margins.
      1: { cellWidth: 92 },
      2: { cellWidth: 20, halign: 'right' },
      3: { cellWidth: 30, halign: 'right' },
      4: { cellWidth: 30, halign: 'right' },
    },
    didDrawPage: () => footer(doc),
  });
  const tableEnd = (doc as unknown as { lastAutoTable?: { finalY?: number } }).lastAutoTable?.finalY ?? 60;

  const total = amount(quote.total);
  const discount = amount(quote.discount);
  const withDiscount = discount > 0;
  // The totals block from its start down to the TOTAL line's baseline.
  const totalsDepth = withDiscount ? 12 : 2;
  let y = tableEnd + 6;
  if (y + totalsDepth > CONTENT_BOTTOM) {
    doc.addPage('a4', 'portrait');
    footer(doc);
    y = TOP_OF_NEW_PAGE;
  }

  if (withDiscount) {
    setStyle(doc, 'normal', 9, grey);
    doc.text('Subtotal:', 140, y);
    doc.text(formatMoney(round2(total + discount)), 195, y, { align: 'right' });
    doc.text('Descuento:', 140, y + 5);
    doc.text(`- ${formatMoney(discount)}`, 195, y + 5, { align: 'right' });
  }
  setStyle(doc, 'bold', 12, ink);
  doc.text('TOTAL:', 140, y + totalsDepth);
  doc.text(formatMoney(total), 195, y + totalsDepth, { align: 'right' });

  const notes = text(quote.notes).trim();
  if (notes) {
    setStyle(doc, 'normal', 8.5, grey);
    const lines = doc.splitTextToSize(notes, NOTES_WIDTH) as string[];
    let heading = y + (withDiscount ? 18 : 10);
    // The heading goes with at least its first lines (all of them when they fit on one page).
    const wanted = Math.min(lines.length, Math.floor((CONTENT_BOTTOM - TOP_OF_NEW_PAGE - 5) / NOTES_LINE) + 1);
    if (heading + 5 + (wanted - 1) * NOTES_LINE > CONTENT_BOTTOM) {
      doc.addPage('a4', 'portrait');
      footer(doc);
      heading = TOP_OF_NEW_PAGE;
    }
    setStyle(doc, 'bold', 9, ink);
    doc.text('Observaciones / Condiciones:', 14, heading);
    setStyle(doc, 'normal', 8.5, grey);
    let lineY = heading + 5;
    for (const line of lines) {
      if (lineY > CONTENT_BOTTOM) {
        doc.addPage('a4', 'portrait');
        footer(doc);
        setStyle(doc, 'normal', 8.5, grey);
        lineY = TOP_OF_NEW_PAGE;
      }
      doc.text(line, 14, lineY);
      lineY += NOTES_LINE;
    }
  }
  return doc;
}

export function quotePdfBytes(quote: Quote, settings: Pick<Settings, 'businessName' | 'whatsappNumber'>): Uint8Array {
  return new Uint8Array(quotePdf(quote, settings).output('arraybuffer'));
}
