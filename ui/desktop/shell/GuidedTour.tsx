import { useState } from 'react';
import { Button, Dialog } from '../../shared/elements';
import { tourPages } from './tourPages';

/** The guided tour; every opening starts at its first page. */
export function GuidedTour({ open, onClose }: { open: boolean; onClose: () => void }) {
  if (!open) return null;
  return <TourDialog onClose={onClose} />;
}

function TourDialog({ onClose }: { onClose: () => void }) {
  const [index, setIndex] = useState(0);
  const page = tourPages[index];
  const total = tourPages.length;
  const last = index === total - 1;

  return (
    <Dialog
      open
      onClose={onClose}
      size="lg"
      closeLabel="Cerrar guía"
      eyebrow={`Paso ${index + 1} de ${total} · ${page.category}`}
      title={page.title}
      description={page.subtitle}
      footer={
        <>
          {index > 0 && <Button onClick={() => setIndex(index - 1)}>Anterior</Button>}
          <Button variant="primary" onClick={() => (last ? onClose() : setIndex(index + 1))}>
            {last ? 'Entendido' : 'Siguiente'}
          </Button>
        </>
      }
    >
      <ol className="mk-tour__points">
        {page.points.map((point, n) => (
          <li key={point.title} className="mk-tour__point">
            <span className="mk-tour__number" aria-hidden="true">
              {n + 1}
            </span>
            <div>
              <div className="mk-tour__point-title">{point.title}</div>
              <div className="mk-tour__point-text">{point.text}</div>
            </div>
          </li>
        ))}
      </ol>
      <p className="mk-tour__tip">{page.tip}</p>
      <div className="mk-tour__dots" aria-hidden="true">
        {tourPages.map((item, n) => (
          <span key={item.title} className={n === index ? 'mk-tour__dot mk-tour__dot--current' : 'mk-tour__dot'} />
        ))}
      </div>
    </Dialog>
  );
}
