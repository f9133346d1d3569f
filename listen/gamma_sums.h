// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Sums of fit statistics over many slots: a sum of Gamma(k_i, 1) statistics is Gamma(sum k_i, 1)
// under noise alone, with shapes into the thousands. Such a sum is told in noise standard
// deviations by the Wilson-Hilferty cube root (close to normal for any shape above a few), and
// compared with the normal threshold its number of trials and false-alarm budget set.

// How far `sum` lies above what Gamma(k, 1) gives, in standard deviations of a normal (k > 0).
double GammaSumZ(double sum, double k);

// The z that `trials` independent normal statistics all stay below with probability 1 - pfa.
double NormalThreshold(double trials, double pfa);
