import { forwardRef, type InputHTMLAttributes } from 'react';

export type AmountInputProps = Omit<InputHTMLAttributes<HTMLInputElement>, 'type' | 'inputMode'> & {
  /** The message under the field ("Monto no válido: «…»"), or nothing. */
  error?: string | null;
};

/**
 * A money or quantity field: plain text with the numeric keyboard on phones,
 * so what the user types ("150,50", "4.211,74") is never emptied by the
 * browser; the screen reads it with the core's `readAmount` / `parseAmount`.
 */
export const AmountInput = forwardRef<HTMLInputElement, AmountInputProps>(function AmountInput(
  { className, error, id, ...rest },
  ref,
) {
  const errorId = id && error ? `${id}-error` : undefined;
  return (
    <>
      <input
        ref={ref}
        id={id}
        type="text"
        inputMode="decimal"
        autoComplete="off"
        spellCheck={false}
        className={className ? `mk-input ${className}` : 'mk-input'}
        aria-invalid={error ? true : undefined}
        aria-describedby={errorId}
        {...rest}
      />
      {error ? (
        <p className="mk-field__error" id={errorId} role="alert">
          {error}
        </p>
      ) : null}
    </>
  );
});
