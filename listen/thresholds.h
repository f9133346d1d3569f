// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How far above the noise a statistic must be before it is taken for a signal. Statistics are sums
// of k unit exponentials (powers over the noise) under noise alone: Gamma(k, 1).

// The chance that k summed unit exponentials exceed t.
double GammaTail(int k, double t);

// The threshold t that `trials` independent Gamma(k, 1) statistics all stay below with probability
// 1 - pfa.
double GammaThreshold(int k, double trials, double pfa);
