import { Button, Dialog } from '../../shared/elements';
import { useAppStore } from '../../shared/useAppStore';

export function closeQuestionText(count: number, keptAside: boolean): string {
  const one = count === 1;
  const first = one
    ? 'Hay 1 cambio que aún no se guardó en el archivo de datos.'
    : `Hay ${count} cambios que aún no se guardaron en el archivo de datos.`;
  if (keptAside) {
    return one
      ? `${first} Queda guardado aparte, junto al archivo, y se agregará a él la próxima vez que el programa pueda leerlo.`
      : `${first} Quedan guardados aparte, junto al archivo, y se agregarán a él la próxima vez que el programa pueda leerlo.`;
  }
  return one
    ? `${first} Tampoco se pudo guardar aparte: si cierra ahora, se perderá.`
    : `${first} Tampoco se pudieron guardar aparte: si cierra ahora, se perderán.`;
}

/** The host closes its window without asking the page again; a browser tab closes itself if it may. */
function closeAnyway(): void {
  const host = (window as { merkaboHost?: { closeWindow?: () => Promise<void> } }).merkaboHost;
  if (host && typeof host.closeWindow === 'function') void host.closeWindow();
  else window.close();
}

/**
 * Asked when the window was about to close with changes the data file does
 * not hold yet: close anyway (the window goes at once) or stay.
 */
export function CloseQuestion() {
  const question = useAppStore((state) => state.closeQuestion);
  const dismiss = useAppStore((state) => state.dismissCloseQuestion);
  if (question === null) return null;
  return (
    <Dialog
      open
      onClose={dismiss}
      title="¿Cerrar el programa?"
      description={closeQuestionText(question.count, question.keptAside)}
      footer={
        <>
          <Button onClick={dismiss}>Seguir en el programa</Button>
          <Button variant="danger" onClick={closeAnyway}>
            Cerrar de todos modos
          </Button>
        </>
      }
    />
  );
}
