"""Draws the pictures of docs/models.md: a grating's Talbot carpet under the Fresnel model and under
the exact model, from proxsim's own periodic masks.

    PYTHONPATH=build/python /usr/bin/python3 tools/model_pictures/make_carpets.py docs/images
"""
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import proxsim  # noqa: E402

LAMBDA, PITCH, WIDTH = 0.365, 1.0, 0.5


def carpet(model):
    gaps = np.linspace(0.05, 4 * 2 * PITCH ** 2 / LAMBDA, 480)
    study = proxsim.Study(mask=[dict(x=(-WIDTH / 2, WIDTH / 2), y=(-0.5, 0.5))], spectrum="i", gap=gaps,
                          grid=dict(x=(-PITCH, PITCH, 241), y=(0, 0, 1)), model=model, period=(PITCH, 1.0))
    return gaps, np.linspace(-PITCH, PITCH, 241), study.run().intensity[:, 0, :]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "docs/images"
    paraxial_talbot = 2 * PITCH ** 2 / LAMBDA
    exact_talbot = LAMBDA / (1 - np.sqrt(1 - LAMBDA ** 2 / PITCH ** 2))
    maps = {model: carpet(model) for model in ("fresnel", "exact")}
    top = max(m[2].max() for m in maps.values())
    for model, (gaps, x, intensity) in maps.items():
        fig, ax = plt.subplots(figsize=(6.4, 4.2), dpi=110)
        image = ax.imshow(intensity, origin="lower", aspect="auto", cmap="inferno", vmin=0, vmax=top,
                          extent=(x[0], x[-1], gaps[0], gaps[-1]))
        for k in range(1, 5):
            ax.axhline(k * paraxial_talbot, color="white", lw=0.8, ls="--",
                       label=f"multiples of 2p²/λ = {paraxial_talbot:.2f} µm" if k == 1 else None)
            ax.axhline(k * exact_talbot, color="cyan", lw=0.8, ls=":",
                       label=f"multiples of λ/(1 − √(1 − λ²/p²)) = {exact_talbot:.2f} µm" if k == 1 else None)
        ax.set_xlabel("x (µm)")
        ax.set_ylabel("gap z (µm)")
        title = "Fresnel (paraxial) model" if model == "fresnel" else "exact scalar model"
        ax.set_title(f"0.5 µm lines at 1 µm pitch, i-line: {title}")
        ax.legend(loc="lower right", fontsize=7, framealpha=0.7)
        fig.colorbar(image, ax=ax, label="relative intensity")
        fig.tight_layout()
        fig.savefig(os.path.join(out, f"carpet_{model}.png"))
        plt.close(fig)


if __name__ == "__main__":
    main()
