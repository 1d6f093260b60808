import { useEffect, useMemo, useState } from 'react';
import { FileDown, FileText, Plus, Search, Trash2 } from 'lucide-react';
import {
  appStore,
  errorText,
  formatMoney,
  formatQty,
  formatShortDate,
  quoteStatusLabel,
  saveFile,
  type Quote,
} from '../../core';
import { Badge, Button, Card, Dialog, EmptyState, IconButton, PageHeader, TextInput, Tooltip, type BadgeTone } from '../../shared/elements';
import { useAppStore } from '../../shared/useAppStore';
import { ConvertDialog } from './ConvertDialog';
import { QuoteForm } from './QuoteForm';
import { filterQuotes, quoteUnits, type StatusFilter } from './quoteMath';
import { quotePdfBytes, quotePdfFileName } from './quotePdf';
import './quotes.css';

const FILTERS: { key: StatusFilter; label: string }[] = [
  { key: 'all', label: 'Todas' },
  { key: 'pending', label: 'Pendiente' },
  { key: 'accepted', label: 'Aceptada' },
  { key: 'converted', label: 'Convertida en venta' },
];

const TONES: Record<string, BadgeTone> = {
  pending: 'neutral',
  accepted: 'warning',
  rejected: 'negative',
  converted: 'positive',
};

/** Quotes shown at first; more on request. */
const PAGE = 50;

interface Banner {
  text: string;
  ms: number;
}

export function QuotesScreen() {
  const quotes = useAppStore((s) => s.quotes);
  const [search, setSearch] = useState('');
  const [status, setStatus] = useState<StatusFilter>('all');
  const [creating, setCreating] = useState(false);
  const [convertingId, setConvertingId] = useState<string | null>(null);
  const [deletingId, setDeletingId] = useState<string | null>(null);
  const [banner, setBanner] = useState<Banner | null>(null);
  const [shown, setShown] = useState(PAGE);

  useEffect(() => {
    if (!banner) return;
    const timer = setTimeout(() => setBanner(null), banner.ms);
    return () => clearTimeout(timer);
  }, [banner]);

  const visible = useMemo(() => filterQuotes(quotes, status, search), [quotes, status, search]);
  const converting = convertingId ? quotes.find((q) => q.id === convertingId) ?? null : null;
  const deleting = deletingId ? quotes.find((q) => q.id === deletingId) ?? null : null;
  const searching = search.trim() !== '';

  const exportPdf = async (quote: Quote) => {
    try {
      const settings = appStore.getState().settings;
      await saveFile(quotePdfBytes(quote, settings), quotePdfFileName(quote), 'pdf');
      setBanner({ text: `Cotización ${quote.number} descargada con éxito.`, ms: 4000 });
    } catch (reason) {
      window.alert(errorText(reason) || 'Error al exportar PDF');
    }
  };

  return (
    <div className="quotes-screen">
      <PageHeader
        title="Cotizaciones"
        description="Presupuestos para clientes que no descuentan stock hasta convertirse en venta."
        actions={
          <Button variant="positive" onClick={() => setCreating(true)}>
            <Plus size={16} aria-hidden="true" /> Nueva cotización
          </Button>
        }
      />

      <Card className="quotes-toolbar">
        <div className="mk-search quotes-search">
          <Search className="mk-search__icon" size={16} aria-hidden="true" />
          <TextInput
            className="mk-search__input"
            placeholder="Buscar por cliente o N.º de cotización"
            aria-label="Buscar cotizaciones"
            value={search}
            onChange={(event) => {
              setSearch(event.target.value);
              setShown(PAGE);
            }}
          />
        </div>
        <div className="quotes-filters" role="group" aria-label="Estado">
          {FILTERS.map((f) => (
            <button
              key={f.key}
              type="button"
              aria-pressed={status === f.key}
              className={`quotes-filters__option${status === f.key ? ' is-selected' : ''}`}
              onClick={() => {
                setStatus(f.key);
                setShown(PAGE);
              }}
            >
              {f.label}
            </button>
          ))}
        </div>
        <span className="quotes-count">
          {visible.length} {visible.length === 1 ? 'cotización' : 'cotizaciones'}
        </span>
      </Card>

      {banner && (
        <p className="quotes-banner" role="status">
          {banner.text}
        </p>
      )}

      {visible.length === 0 ? (
        <Card>
          {searching ? (
            <EmptyState icon={Search} title="Sin resultados" description="No hay cotizaciones que coincidan con los filtros actuales." />
          ) : (
            <EmptyState icon={FileText} title="Sin cotizaciones" description="Crea tu primera cotización para presupuestar ventas sin comprometer stock." />
          )}
        </Card>
      ) : (
        <ul className="quotes-list">
          {visible.slice(0, shown).map((quote) => (
            <QuoteRow
              key={quote.id}
              quote={quote}
              onPdf={() => void exportPdf(quote)}
              onConvert={() => setConvertingId(quote.id)}
              onAccept={() => appStore.getState().updateQuoteStatus(quote.id, 'accepted')}
              onDelete={() => setDeletingId(quote.id)}
            />
          ))}
        </ul>
      )}
      {visible.length > shown && (
        <div className="quotes-more">
          <Button onClick={() => setShown((n) => n + PAGE)}>Mostrar más ({visible.length - shown} restantes)</Button>
        </div>
      )}

      {creating && (
        <QuoteForm
          onClose={() => setCreating(false)}
          onCreated={(quote) => {
            setCreating(false);
            setBanner({ text: `Cotización ${quote.number} creada correctamente.`, ms: 4000 });
          }}
        />
      )}

      {converting && converting.status !== 'converted' && (
        <ConvertDialog
          quote={converting}
          onClose={() => setConvertingId(null)}
          onConverted={(sale) => {
            setConvertingId(null);
            setBanner({ text: `¡Cotización convertida en Venta oficial (${sale.number}) con éxito!`, ms: 5000 });
          }}
        />
      )}

      <Dialog
        open={deleting !== null}
        onClose={() => setDeletingId(null)}
        size="sm"
        title="¿Eliminar cotización?"
        description={deleting ? `Se eliminará la cotización «${deleting.number}» para ${deleting.customerName}.` : ''}
        footer={
          <>
            <Button onClick={() => setDeletingId(null)}>Cancelar</Button>
            <Button
              variant="danger"
              onClick={() => {
                if (deleting) appStore.getState().deleteQuote(deleting.id);
                setDeletingId(null);
              }}
            >
              Eliminar
            </Button>
          </>
        }
      >
        <p className="quotes-muted">Esta acción no se puede deshacer.</p>
      </Dialog>
    </div>
  );
}

function QuoteRow({
  quote,
  onPdf,
  onConvert,
  onAccept,
  onDelete,
}: {
  quote: Quote;
  onPdf: () => void;
  onConvert: () => void;
  onAccept: () => void;
  onDelete: () => void;
}) {
  const status = String(quote.status);
  const discount = typeof quote.discount === 'number' ? quote.discount : 0;
  return (
    <li className="quote-row mk-card" data-quote={quote.number}>
      <div className="quote-row__main">
        <div className="quote-row__title">
          <strong className="quote-row__number">{quote.number}</strong>
          <Badge tone={TONES[status] ?? 'neutral'}>{quoteStatusLabel(status)}</Badge>
          <span className="quote-row__dates">
            Emisión: {formatShortDate(quote.createdAt)} · Vence: {formatShortDate(quote.validUntil)}
          </span>
        </div>
        <div className="quote-row__customer">
          Cliente: {quote.customerName}
          {quote.customerPhone ? <> · Tel: {quote.customerPhone}</> : null} <span className="quotes-muted">({formatQty(quoteUnits(quote))} artículos)</span>
        </div>
        {quote.notes ? <div className="quote-row__notes">{quote.notes}</div> : null}
      </div>
      <div className="quote-row__side">
        <div className="quote-row__total mk-num">{formatMoney(quote.total)}</div>
        {discount > 0 && <div className="quote-row__discount mk-num">Desc: {formatMoney(discount)}</div>}
        <div className="quote-row__actions">
          {status === 'pending' && (
            <button type="button" className="quote-row__link" onClick={onAccept}>
              Marcar aceptada
            </button>
          )}
          <Tooltip label="Descargar PDF">
            <Button size="sm" onClick={onPdf}>
              <FileDown size={14} aria-hidden="true" /> PDF
            </Button>
          </Tooltip>
          {status === 'converted' ? (
            <Badge tone="positive" className="quote-row__sold">
              ✓ Vendido
            </Badge>
          ) : (
            <Tooltip label="Convertir esta cotización en una venta oficial">
              <Button size="sm" variant="positive" onClick={onConvert}>
                Convertir a venta
              </Button>
            </Tooltip>
          )}
          <Tooltip label="Eliminar cotización">
            <IconButton icon={Trash2} danger label="Eliminar cotización" onClick={onDelete} />
          </Tooltip>
        </div>
      </div>
    </li>
  );
}
