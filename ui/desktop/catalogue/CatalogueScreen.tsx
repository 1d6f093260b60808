import { useMemo, useState } from 'react';
import { BookOpen, FileDown, MessageCircle } from 'lucide-react';
import { appStore, errorText, isDesktopHost, openExternalUrl, saveFile, shareFile } from '../../core';
import { Button, Card, Dialog, EmptyState, PageHeader, Tooltip } from '../../shared/elements';
import { useAppStore } from '../../shared/useAppStore';
import { cataloguePdfFile } from '../documents/documents';
import { catalogueMessage, hasPhoto, MAX_WHATSAPP_URL_LENGTH, pdfFileName, productCountText, whatsappUrl } from './catalogueText';
import './catalogue.css';

export const SHARED_STATUS = 'El PDF se guardó y se abrió su carpeta: adjúntalo en WhatsApp.';
export const LONG_MESSAGE_STATUS =
  'El catálogo es demasiado largo para el enlace de WhatsApp: se copió al portapapeles. Pégalo en el chat que se abrió y pulsa Enviar.';
export const LONG_MESSAGE_COPY_FAILED =
  'El catálogo es demasiado largo para el enlace de WhatsApp y no se pudo copiar: cópialo de la vista previa y pégalo en el chat que se abrió.';

/** Puts text on the clipboard; false when neither way is allowed here. */
async function copyText(text: string): Promise<boolean> {
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // Fall through to the selection copy, which web views allow on a click.
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.appendChild(area);
  area.select();
  try {
    return document.execCommand('copy');
  } catch {
    return false;
  } finally {
    area.remove();
  }
}

export function CatalogueScreen() {
  const products = useAppStore((s) => s.products);
  const categories = useAppStore((s) => s.categories);
  const businessName = useAppStore((s) => String(s.settings.businessName ?? ''));
  const message = useMemo(() => catalogueMessage(products, categories, businessName), [products, categories, businessName]);
  const photoCount = useMemo(() => products.filter(hasPhoto).length, [products]);

  const [status, setStatus] = useState('');
  const [busy, setBusy] = useState(false);
  const [shared, setShared] = useState(false);
  const [repeatOpen, setRepeatOpen] = useState(false);

  const sendWhatsApp = async () => {
    const number = appStore.getState().settings.whatsappNumber;
    const full = whatsappUrl(number, message);
    try {
      if (full.length <= MAX_WHATSAPP_URL_LENGTH) {
        setStatus('Abriendo WhatsApp…');
        await openExternalUrl(full);
        return;
      }
      const copied = await copyText(message);
      await openExternalUrl(whatsappUrl(number));
      setStatus(copied ? LONG_MESSAGE_STATUS : LONG_MESSAGE_COPY_FAILED);
    } catch (reason) {
      setStatus(`No se pudo abrir WhatsApp: ${errorText(reason) || String(reason)}`);
    }
  };

  const makePdf = async () => {
    setBusy(true);
    setStatus('Generando PDF…');
    try {
      const state = appStore.getState();
      const name = String(state.settings.businessName ?? '');
      const bytes = await cataloguePdfFile(state.products, state.categories, name, ({ done, total }) =>
        setStatus(`Generando PDF… ${done} de ${total}`),
      );
      const fileName = pdfFileName(name);
      if (isDesktopHost()) {
        // The PDF exists by now: a failure here is one of handing it over, and says so.
        const handed = await shareFile(bytes, fileName, `*${name}* — Te comparto nuestro catálogo en PDF.`).then(
          () => '',
          (reason: unknown) => errorText(reason) || String(reason),
        );
        if (handed !== '') {
          setStatus(`No se pudo compartir el PDF: ${handed}`);
          return;
        }
        setStatus(SHARED_STATUS);
        setShared(true);
      } else {
        await saveFile(bytes, fileName, 'pdf');
        setStatus('');
      }
    } catch (reason) {
      setStatus(`No se pudo generar el PDF: ${errorText(reason) || String(reason)}`);
    } finally {
      setBusy(false);
    }
  };

  const onPdf = () => {
    if (shared) setRepeatOpen(true);
    else void makePdf();
  };

  return (
    <div className="catalogue-screen">
      <PageHeader
        title="Catálogo"
        description="Comparte tu lista de productos y precios por WhatsApp."
        actions={
          <>
            <Tooltip label={photoCount === 0 ? 'Ningún producto tiene foto' : `${photoCount} productos con foto`}>
              {/* The wrapper carries the tooltip also while the button is disabled. */}
              <span className="catalogue-tip" tabIndex={photoCount === 0 ? 0 : -1}>
                <Button disabled={photoCount === 0 || busy} onClick={onPdf}>
                  <FileDown size={16} aria-hidden="true" />
                  PDF con fotos
                </Button>
              </span>
            </Tooltip>
            <Button variant="primary" disabled={products.length === 0} onClick={() => void sendWhatsApp()}>
              <MessageCircle size={16} aria-hidden="true" />
              Enviar por WhatsApp
            </Button>
          </>
        }
      />

      {products.length === 0 ? (
        <Card>
          <EmptyState icon={BookOpen} title="Sin productos para el catálogo" description="Agrega productos y aquí se generará el mensaje para compartir." />
        </Card>
      ) : (
        <Card>
          <div className="catalogue-preview__head">
            <h2 className="catalogue-preview__title">Vista previa del mensaje</h2>
            <span className="catalogue-preview__count mk-num">{productCountText(products.length)}</span>
          </div>
          {/* Above the preview: below it, a long catalogue pushes the progress and the result out of view. */}
          {status && (
            <p className="catalogue-status" role="status">
              {status}
            </p>
          )}
          <pre className="catalogue-preview__text" data-testid="catalogue-message">
            {message}
          </pre>
        </Card>
      )}

      <Dialog
        open={repeatOpen}
        onClose={() => setRepeatOpen(false)}
        size="sm"
        title="El catálogo ya se compartió"
        footer={
          <>
            <Button onClick={() => setRepeatOpen(false)}>Cancelar</Button>
            <Button
              variant="primary"
              onClick={() => {
                setRepeatOpen(false);
                void makePdf();
              }}
            >
              Compartir de nuevo
            </Button>
          </>
        }
      >
        <p className="catalogue-dialog-text">
          El PDF ya se guardó y se abrió su carpeta. Si no la ves, revisa la barra de tareas. ¿Quieres generar y compartir el catálogo otra vez?
        </p>
      </Dialog>
    </div>
  );
}
